// The token commands over a store that never answers (a keyring prompt nobody answers):
// the command fails at its deadline and the commands queued after it are answered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "token_store.hpp"

namespace qv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Writes block until the test lets them go (or, if it heeds stop requests, until stopped);
// reads answer at once.
class BlockingStore : public TokenStore {
 public:
  explicit BlockingStore(bool heeds_stop) : heeds_stop_(heeds_stop) {}

  void let_go() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  // Waits until no write is in the store any more.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return blocked_ == 0; });
  }

 protected:
  Result<std::optional<std::string>> do_read(std::string_view, std::stop_token) override { return "stored"; }
  Result<> do_write(std::string_view, std::string_view, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++blocked_;
    std::stop_callback on_stop(stop, [this] {
      std::lock_guard inner(mutex_);
      wake_.notify_all();
    });
    wake_.wait(lock, [&] { return released_ || (heeds_stop_ && stop.stop_requested()); });
    --blocked_;
    wake_.notify_all();
    return fail(Errc::unavailable, "Credential store is locked");
  }
  Result<> do_remove(std::string_view, std::stop_token) override { return {}; }

 private:
  const bool heeds_stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  int blocked_ = 0;
};

std::future<CommandResult> call(const CommandHandler& command, json args) {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  command(args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
  return future;
}

TEST(TokenCommandDeadline, AnUnansweredWriteFailsAndTheQueueGoesOn) {
  for (bool heeds_stop : {true, false}) {
    SCOPED_TRACE(heeds_stop ? "store that heeds the stop" : "store that ignores it");
    auto store = std::make_shared<BlockingStore>(heeds_stop);
    {
      const auto commands = token_commands(store, 1s);
      auto write = call(commands.write_token, {{"name", "twitch_refresh_token"}, {"value", "r"}});
      auto read = call(commands.read_tokens, json::object());

      auto written = write.get();
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), (Error{Errc::unavailable, "Credential store did not answer in time"}));
      auto answer = read.get();
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ((*answer)["twitch_refresh_token"], "stored");
    }
    store->let_go();
    store->wait_idle();
  }
}

}  // namespace
}  // namespace qv
