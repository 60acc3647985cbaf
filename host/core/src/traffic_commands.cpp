// The traffic command on top of a platform's source.
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qv/traffic.hpp"

namespace qv {

nlohmann::ordered_json to_json(const NetworkStats& stats) {
  nlohmann::ordered_json j;
  j["bytes_in"] = stats.bytes_in;
  j["bytes_out"] = stats.bytes_out;
  j["process_name"] = stats.process_name;
  return j;
}

namespace {

// The keys' declared order is also alphabetical, so it survives the conversion to the
// dispatcher's JSON type.
CommandResult reply_of(TrafficAnswer answer) {
  if (!answer) return fail(std::move(answer.error()));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& stats : *answer) list.push_back(nlohmann::json(to_json(stats)));
  return list;
}

// One sample at a time, on a thread of its own. A call while a sample runs is answered with
// the last figures; before there are any, with those of the running sample.
class BackgroundSampler : public std::enable_shared_from_this<BackgroundSampler> {
 public:
  explicit BackgroundSampler(std::shared_ptr<TrafficSource> source) : source_(std::move(source)) {}

  void call(Reply reply) {
    std::unique_lock lock(mutex_);
    if (running_) {
      if (last_) {
        auto last = *last_;
        lock.unlock();
        return reply(reply_of(std::move(last)));
      }
      waiting_.push_back(std::move(reply));
      return;
    }
    running_ = true;
    waiting_.push_back(std::move(reply));
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }

 private:
  void run() {
    auto figures = source_->all_stats();
    std::vector<Reply> replies;
    {
      std::lock_guard lock(mutex_);
      last_ = figures;
      replies.swap(waiting_);
      running_ = false;
    }
    for (auto& reply : replies) reply(reply_of(figures));
  }

  std::shared_ptr<TrafficSource> source_;
  std::mutex mutex_;
  bool running_ = false;
  std::optional<TrafficAnswer> last_;
  std::vector<Reply> waiting_;
};

}  // namespace

CommandHandler traffic_command(std::shared_ptr<TrafficSource> source) {
  return [source](const nlohmann::json&, Reply reply) { reply(reply_of(source->all_stats())); };
}

CommandHandler background_traffic_command(std::shared_ptr<TrafficSource> source) {
  auto sampler = std::make_shared<BackgroundSampler>(std::move(source));
  return [sampler](const nlohmann::json&, Reply reply) { sampler->call(std::move(reply)); };
}

}  // namespace qv
