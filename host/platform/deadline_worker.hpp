#pragma once
// One background thread that runs tasks in the order they were queued, each
// within a deadline: keeps blocking work (the credential store) off the UI
// thread while a write and the read after it still happen in order, and a task
// that hangs (a prompt nobody answers) holds up only itself.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace qv {

class DeadlineWorker {
 public:
  explicit DeadlineWorker(std::chrono::milliseconds deadline);
  // Does not wait for a task stuck in a blocking call: it is asked to stop and
  // its thread is let go.
  ~DeadlineWorker();
  DeadlineWorker(const DeadlineWorker&) = delete;
  DeadlineWorker& operator=(const DeadlineWorker&) = delete;

  // `task` runs once its turn comes. Still running at its deadline, it is asked
  // to stop and `overdue` runs (on another thread); the tasks queued after it
  // then go on without waiting for it to return.
  void post(std::function<void(std::stop_token)> task, std::function<void()> overdue);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv
