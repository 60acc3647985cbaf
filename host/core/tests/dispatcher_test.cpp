/*
 * Exercises the command dispatcher with a small table of handlers and a list of granted plugin
 * commands. Each test builds its own dispatcher, sends commands through call() and inspects the
 * list of answers that comes back. Between them the tests cover refusals, successful calls, and
 * handlers that throw or reply more than once.
 */
#include "qv/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using nlohmann::json;
using qv::CommandDispatcher;
using qv::CommandResult;
using qv::Reply;

// Calls `name` and collects every answer it gets.
std::vector<CommandResult> call(const CommandDispatcher& d, const std::string& name,
                                const json& args = json::object()) {
  // The callback holds this vector by reference, so every answer has to arrive before d.call()
  // returns.
  std::vector<CommandResult> answers;
  d.call(name, args, [&](CommandResult o) { answers.push_back(std::move(o)); });
  return answers;
}

CommandDispatcher make_dispatcher() {
  // Handlers by name come first, then the granted plugin commands. The two differ on purpose:
  // "plugin:shell|execute" has a handler but no grant, and "plugin:opener|reveal_item_in_dir" has
  // a grant but no handler.
  return CommandDispatcher(
      {
          {"get_all_network_stats",
           [](const json&, Reply reply) {
             reply(json{{"n", 1}});
           }},
          {"plugin:opener|open_url",
           [](const json& args, Reply reply) { reply(json(args.value("url", ""))); }},
          {"plugin:shell|execute", [](const json&, Reply reply) { reply(json(true)); }},
          {"throws", [](const json&, Reply) { throw std::runtime_error("disk on fire"); }},
          {"replies_then_throws",
           [](const json&, Reply reply) {
             // Two replies and an exception make three possible answers, of which the caller must
             // see the first alone.
             reply(json(1));
             reply(json(2));
             throw std::runtime_error("late");
           }},
      },
      {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"});
}

TEST(CommandDispatcher, RefusesWhatIsNotItsOwnOrNotGranted) {
  const auto d = make_dispatcher();
  using qv::Errc;
  // "plugin:opener|open_url2" has neither handler nor grant and still gives not_allowed, so for
  // plugin names the grant is checked before the handler is looked up. Names are compared exactly:
  // a trailing space or other letter case gives not_found.
  struct Case {
    std::string name;
    Errc code;
    std::string error;
  } cases[] = {
      {"get_networks_stats", Errc::not_found, "Command get_networks_stats not found"},
      {"GET_ALL_NETWORK_STATS", Errc::not_found, "Command GET_ALL_NETWORK_STATS not found"},
      {"get_all_network_stats ", Errc::not_found, "Command get_all_network_stats  not found"},
      {"", Errc::not_found, "Command  not found"},
      // Registered, but no grant covers it.
      {"plugin:shell|execute", Errc::not_allowed, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:opener|open_url2", Errc::not_allowed, "Command plugin:opener|open_url2 not allowed by ACL"},
      {"plugin:get_all_network_stats", Errc::not_allowed,
       "Command plugin:get_all_network_stats not allowed by ACL"},
      // Granted, but nothing answers it.
      {"plugin:opener|reveal_item_in_dir", Errc::not_found,
       "Command plugin:opener|reveal_item_in_dir not found"},
      {"throws", Errc::failed, "disk on fire"},
  };
  for (const auto& c : cases) {
    const auto answers = call(d, c.name);
    ASSERT_EQ(answers.size(), 1u) << c.name;
    ASSERT_FALSE(answers[0].has_value()) << c.name;
    // Code and text are compared together. For "throws" the text is the exception's own what().
    EXPECT_EQ(answers[0].error(), (qv::Error{c.code, c.error})) << c.name;
  }
}

TEST(CommandDispatcher, RunsHostAndGrantedCommands) {
  const auto d = make_dispatcher();
  // A host command needs no entry in the grant list, and arguments its handler does not use do no
  // harm.
  auto host = call(d, "get_all_network_stats", json{{"pid", 1}, {"extra", {1, 2}}});
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0], (json{{"n", 1}}));

  auto opener = call(d, "plugin:opener|open_url", json{{"url", "https://example.com"}});
  ASSERT_EQ(opener.size(), 1u);
  EXPECT_EQ(opener[0], json("https://example.com"));
}

TEST(CommandDispatcher, AnswersOnlyOnceWhateverTheHandlerDoes) {
  const auto d = make_dispatcher();
  auto answers = call(d, "replies_then_throws");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], json(1));
}

}  // namespace
