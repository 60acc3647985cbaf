// The traffic command sampled off the caller's thread, over a source whose sample blocks
// until the test lets it go (a stalled netlink answer, a slow /proc); its records as JSON.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "qv/traffic.hpp"

namespace qv {
void PrintTo(const NetworkStats& s, std::ostream* os) { *os << to_json(s).dump(); }
}  // namespace qv

namespace {

using nlohmann::json;

class BlockingSource : public qv::TrafficSource {
 public:
  qv::TrafficAnswer all_stats() override { return sample("quorvista.all"); }

  // Lets the sample that waits (or the next one) end with these byte counts.
  void let_go(std::uint64_t bytes_in) {
    std::lock_guard lock(mutex_);
    released_ = bytes_in;
    wake_.notify_all();
  }
  void wait_for_samples(int n) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return started_ >= n; });
  }
  int samples() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  qv::TrafficAnswer sample(const std::string& name) {
    std::unique_lock lock(mutex_);
    ++started_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return released_ != 0; });
    const auto bytes = std::exchange(released_, 0);
    return std::vector{qv::NetworkStats{bytes, 1, name}};
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int started_ = 0;
  std::uint64_t released_ = 0;
};

// Answers as they arrive, from whichever thread.
struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<qv::CommandResult> list;

  qv::Reply reply() {
    return [this](qv::CommandResult r) {
      std::lock_guard lock(mutex);
      list.push_back(std::move(r));
      arrived.notify_all();
    };
  }
  std::vector<qv::CommandResult> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return list.size() >= n; });
    return list;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return list.size();
  }
};

TEST(BackgroundTrafficCommand, ASampleThatBlocksHoldsNoCallerAndRunsOneAtATime) {
  auto source = std::make_shared<BlockingSource>();
  const auto command = qv::background_traffic_command(source);
  Answers answers;
  const auto figures = [](std::uint64_t bytes_in) {
    return json::array({{{"bytes_in", bytes_in}, {"bytes_out", 1}, {"process_name", "quorvista.all"}}});
  };

  // The call returns while its sample is still blocked: the caller's loop goes on.
  command(json::object(), answers.reply());
  source->wait_for_samples(1);
  EXPECT_EQ(answers.count(), 0u);
  // Another call before there are any figures waits for the running sample to end.
  command(json::object(), answers.reply());
  source->let_go(100);
  auto first = answers.wait_for(2);
  ASSERT_TRUE(first[0]) << first[0].error().message;
  EXPECT_EQ(*first[0], figures(100));
  EXPECT_EQ(*first[1], figures(100));
  EXPECT_EQ(source->samples(), 1);

  // The next call samples again; while that sample blocks, calls get the last figures at once
  // and start no sample of their own.
  command(json::object(), answers.reply());
  source->wait_for_samples(2);
  command(json::object(), answers.reply());
  command(json::object(), answers.reply());
  auto held = answers.wait_for(4);
  EXPECT_EQ(*held[2], figures(100));
  EXPECT_EQ(*held[3], figures(100));
  EXPECT_EQ(source->samples(), 2);
  source->let_go(200);
  auto all = answers.wait_for(5);
  ASSERT_TRUE(all[4]) << all[4].error().message;
  EXPECT_EQ(*all[4], figures(200));
}

TEST(NetworkStatsJson, KeepsTheFieldOrder) {
  EXPECT_EQ(qv::to_json(qv::NetworkStats{1, 2, "quorvista.1"}).dump(),
            R"({"bytes_in":1,"bytes_out":2,"process_name":"quorvista.1"})");
  EXPECT_EQ(qv::to_json(qv::NetworkStats{18446744073709551615ull, 0, "x"}).dump(),
            R"({"bytes_in":18446744073709551615,"bytes_out":0,"process_name":"x"})");
}

}  // namespace
