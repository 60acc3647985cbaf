#include "deadline_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace qv {

struct DeadlineWorker::State {
  struct Task {
    std::function<void(std::stop_token)> run;
    std::function<void()> overdue;
  };
  struct Running {
    unsigned long number;
    std::stop_source stop;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> overdue;
  };

  explicit State(std::chrono::milliseconds d) : deadline(d) {}

  const std::chrono::milliseconds deadline;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  std::optional<Running> running;
  // Bumped when a runner is left behind with an overdue task: a runner whose
  // number is no longer current ends as soon as that task returns.
  unsigned runner = 0;
  unsigned long started = 0;
  bool stopping = false;
};

namespace {

using State = DeadlineWorker::State;

void start_runner(const std::shared_ptr<State>& state, unsigned number) {
  std::thread([state, number] {
    std::unique_lock lock(state->mutex);
    while (true) {
      state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->stopping || state->runner != number) return;
      auto task = std::move(state->tasks.front());
      state->tasks.pop_front();
      std::stop_source stop;
      state->running =
          State::Running{++state->started, stop, std::chrono::steady_clock::now() + state->deadline,
                         std::move(task.overdue)};
      state->wake.notify_all();
      lock.unlock();
      task.run(stop.get_token());
      lock.lock();
      if (state->runner != number) return;  // overdue: the next runner has taken over
      state->running.reset();
      state->wake.notify_all();
    }
  }).detach();
}

void start_watchdog(const std::shared_ptr<State>& state) {
  std::thread([state] {
    std::unique_lock lock(state->mutex);
    while (true) {
      state->wake.wait(lock, [&] { return state->stopping || state->running; });
      if (state->stopping) return;
      const unsigned runner = state->runner;
      const auto number = state->running->number;
      const auto deadline = state->running->deadline;
      // Until this task ends, another takes its place, or the deadline passes.
      const bool moved_on = state->wake.wait_until(lock, deadline, [&] {
        return state->stopping || !state->running || state->running->number != number ||
               state->runner != runner;
      });
      if (state->stopping) return;
      if (moved_on) continue;
      auto overdue = std::move(*state->running);
      state->running.reset();
      start_runner(state, ++state->runner);
      lock.unlock();
      // Answered as overdue first: a task that heeds the stop ends with an answer of its own.
      if (overdue.overdue) overdue.overdue();
      overdue.stop.request_stop();
      lock.lock();
    }
  }).detach();
}

}  // namespace

DeadlineWorker::DeadlineWorker(std::chrono::milliseconds deadline)
    : state_(std::make_shared<State>(deadline)) {
  start_runner(state_, 0);
  start_watchdog(state_);
}

DeadlineWorker::~DeadlineWorker() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
    if (state_->running) state_->running->stop.request_stop();
  }
  state_->wake.notify_all();
}

void DeadlineWorker::post(std::function<void(std::stop_token)> task, std::function<void()> overdue) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->tasks.push_back({std::move(task), std::move(overdue)});
  }
  state_->wake.notify_all();
}

}  // namespace qv
