#pragma once

namespace qv {

// Assembles the application and runs its event loop until it quits; returns the
// process's exit status.
int run(int argc, char** argv);

}  // namespace qv
