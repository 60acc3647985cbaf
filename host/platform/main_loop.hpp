#pragma once
#include <functional>

namespace qv {

// The one way onto the UI thread: queues `task` to run on the main loop.
// Safe from any thread; also from the main thread itself (the task then runs
// on a later loop iteration, never re-entrantly).
void run_on_main(std::function<void()> task);

}  // namespace qv
