#pragma once
// The drawing-mode probe's child process, apart so that tests can run other children in it.
#include <chrono>
#include <string>
#include <vector>

namespace qv {

// How long the probe's child may take before it is ended and counts as failed.
inline constexpr std::chrono::milliseconds kProbeLimit{2000};

struct ProbeAnswer {
  bool exited = false;  // ended by itself within the limit (not killed, no signal)
  int status = 0;       // its exit status, when it exited
  std::string output;   // its standard output, trailing line breaks removed
};

// Runs `argv` (a path, not looked up) with no input, its output captured; ends it (SIGKILL)
// when it has not closed its output within `limit`, and reaps it either way.
ProbeAnswer run_probe_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace qv
