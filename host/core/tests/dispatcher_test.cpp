#include "qv/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using nlohmann::json;
using qv::CommandDispatcher;
using qv::CommandOutcome;
using qv::Reply;

// Calls `name` and collects every answer it gets.
std::vector<CommandOutcome> call(const CommandDispatcher& d, const std::string& name,
                                 const json& args = json::object()) {
  std::vector<CommandOutcome> answers;
  d.call(name, args, [&](CommandOutcome o) { answers.push_back(std::move(o)); });
  return answers;
}

CommandDispatcher make_dispatcher() {
  CommandDispatcher d({"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"});
  d.add_host_command("get_network_stats",
                     [](const json&, Reply reply) { reply(CommandOutcome::success(json{{"n", 1}})); });
  d.add_component_command("plugin:opener|open_url", [](const json& args, Reply reply) {
    reply(CommandOutcome::success(args.value("url", "")));
  });
  d.add_component_command("plugin:shell|execute",
                          [](const json&, Reply reply) { reply(CommandOutcome::success(true)); });
  d.add_host_command("throws", [](const json&, Reply) { throw std::runtime_error("disk on fire"); });
  d.add_host_command("replies_then_throws", [](const json&, Reply reply) {
    reply(CommandOutcome::success(1));
    reply(CommandOutcome::success(2));
    throw std::runtime_error("late");
  });
  return d;
}

TEST(CommandDispatcher, RefusesWhatIsNotItsOwnOrNotGranted) {
  const auto d = make_dispatcher();
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"get_networks_stats", "Command get_networks_stats not found"},
      {"GET_NETWORK_STATS", "Command GET_NETWORK_STATS not found"},
      {"get_network_stats ", "Command get_network_stats  not found"},
      {"", "Command  not found"},
      // Registered, but no grant covers it.
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:opener|open_url2", "Command plugin:opener|open_url2 not allowed by ACL"},
      {"plugin:get_network_stats", "Command plugin:get_network_stats not allowed by ACL"},
      // Granted, but nothing answers it.
      {"plugin:opener|reveal_item_in_dir", "Command plugin:opener|reveal_item_in_dir not found"},
      {"throws", "disk on fire"},
  };
  for (const auto& c : cases) {
    const auto answers = call(d, c.name);
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_FALSE(answers[0].ok) << c.name;
    EXPECT_EQ(answers[0].error, c.error);
  }
}

TEST(CommandDispatcher, RunsHostAndGrantedCommands) {
  const auto d = make_dispatcher();
  auto host = call(d, "get_network_stats", json{{"pid", 1}, {"extra", {1, 2}}});
  ASSERT_EQ(host.size(), 1u);
  EXPECT_TRUE(host[0].ok);
  EXPECT_EQ(host[0].value, (json{{"n", 1}}));

  auto opener = call(d, "plugin:opener|open_url", json{{"url", "https://example.com"}});
  ASSERT_EQ(opener.size(), 1u);
  EXPECT_TRUE(opener[0].ok);
  EXPECT_EQ(opener[0].value, "https://example.com");
}

TEST(CommandDispatcher, AnswersOnlyOnceWhateverTheHandlerDoes) {
  const auto d = make_dispatcher();
  auto answers = call(d, "replies_then_throws");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, 1);
}

}  // namespace
