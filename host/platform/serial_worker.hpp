#pragma once
// One background thread that runs tasks in the order they were queued: keeps
// blocking work (the credential store) off the UI thread while a write and the
// read after it still happen in order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

class SerialWorker {
 public:
  SerialWorker();
  // Does not wait for a task stuck in a blocking call: the thread is let go
  // and ends after its current task.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv
