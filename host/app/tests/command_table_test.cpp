// The command table held to its description for the page (host/commands.json), from which the
// page's typed calls and the tests' stand-in of the host are made: the same commands, the error
// codes by the same names, and each command's arguments as described.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include "commands.hpp"

namespace qv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A missing or malformed file makes the parse throw, so the tests fail rather than compare with an
// empty description.
json description() {
  std::ifstream in(QV_HOST_COMMANDS_JSON);
  return json::parse(in);
}

// As sets, lists compare without regard to order, and repeated entries collapse.
std::set<std::string> strings(const json& list) { return list.get<std::set<std::string>>(); }

// Answers at once, from memory.
class MemoryStore : public TokenStore {
 protected:
  Result<std::optional<std::string>> do_read(std::string_view name, std::stop_token) override {
    auto it = items_.find(std::string(name));
    // An unknown name is a successful read of nothing, not an error.
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  Result<> do_write(std::string_view name, std::string_view value, std::stop_token) override {
    items_[std::string(name)] = value;
    return {};
  }
  Result<> do_remove(std::string_view name, std::stop_token) override {
    // Erasing a name that is not stored changes nothing and still succeeds.
    items_.erase(std::string(name));
    return {};
  }

 private:
  std::map<std::string, std::string> items_;
};

// Answers with an empty list, so the traffic command succeeds without touching the machine's real
// counters.
class NoTraffic : public TrafficSource {
 public:
  TrafficAnswer all_stats() override { return std::vector<NetworkStats>{}; }
};

// A value of the description's type `expression` (its first alternative).
json sample(const json& types, const std::string& expression) {
  // Without a '|' the find gives npos and the whole expression is kept. "string | null" is cut to
  // "string ", the space is erased, and the sample is "x".
  std::string type = expression.substr(0, expression.find('|'));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  // "string[]" loses its last two characters and yields ["x"]: one element, so that the element
  // type is exercised too.
  if (type.ends_with("[]")) return json::array({sample(types, type.substr(0, type.size() - 2))});
  if (type == "string") return "x";
  if (type == "number") return 1;
  if (type == "boolean") return true;
  if (type == "null") return nullptr;
  // What is not built in must be a named type; a name the description lacks throws here and fails
  // the test.
  const json& named = types.at(type);
  // An array lists the permitted values, so its first is a valid sample; an object maps fields to
  // types and is filled field by field.
  if (named.is_array()) return named.at(0);
  json object = json::object();
  for (const auto& [field, field_type] : named.items()) object[field] = sample(types, field_type);
  return object;
}

// Runs the real table through a real dispatcher, with only the services behind it replaced.
// Members are initialised in order of declaration: the table points at the grants, and the
// dispatcher is built from the table.
class CommandTableTest : public ::testing::Test {
 protected:
  // Runs `name` and waits for its answer (the token commands answer from their worker).
  CommandResult call(const std::string& name, const json& args) {
    // Shared with the reply, so an answer that arrives after the wait has given up still finds a
    // live promise.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    dispatcher_.call(name, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
    // A command that never answers becomes an ordinary failure after ten seconds instead of
    // hanging the test run.
    if (future.wait_for(10s) != std::future_status::ready) return fail(Errc::failed, "no answer");
    return future.get();
  }

  const json description_ = description();
  const Grants grants_;             // the opener may open nothing
  std::vector<ViewChoices> shown_;  // what reached the View menu
  CommandTable table_ =
      command_table({.tokens = std::make_shared<MemoryStore>(),
                     .traffic = std::make_shared<NoTraffic>(),
                     .grants = &grants_,
                     .show_view_choices = [this](const ViewChoices& c) { shown_.push_back(c); }});
  // The second argument lists the component commands the page may call; the opener is named here
  // so that its calls reach the handler.
  CommandDispatcher dispatcher_{table_, {"plugin:opener|open_url"}};
};

TEST_F(CommandTableTest, HoldsTheDescribedCommandsOnceEach) {
  // A vector rather than a set: a command registered twice stays twice after sorting and breaks
  // the comparison.
  std::vector<std::string> registered;
  for (const auto& command : table_) registered.push_back(command.name);
  std::sort(registered.begin(), registered.end());
  std::vector<std::string> described;
  for (const auto& [name, _] : description_.at("commands").items()) described.push_back(name);
  EXPECT_EQ(registered, described);  // items() come sorted
}

// The codes must match the description in both directions, while the bridge's and each command's
// error lists need only draw on them.
TEST_F(CommandTableTest, NamesTheErrorCodesAsThePageReceivesThem) {
  std::set<std::string> codes;
  for (Errc code : kErrorCodes) codes.insert(std::string(to_string(code)));
  std::set<std::string> described;
  for (const auto& [name, _] : description_.at("errors").items()) described.insert(name);
  EXPECT_EQ(codes, described);
  for (const auto& code : strings(description_.at("bridgeErrors"))) EXPECT_TRUE(codes.contains(code)) << code;
  for (const auto& [name, command] : description_.at("commands").items())
    for (const auto& code : strings(command.at("errors")))
      EXPECT_TRUE(codes.contains(code)) << name << ": " << code;
}

TEST_F(CommandTableTest, TakesTheDescribedArgumentsAndRefusesCallsWithoutThem) {
  const json& types = description_.at("types");
  const auto bridge_errors = strings(description_.at("bridgeErrors"));
  for (const auto& [name, command] : description_.at("commands").items()) {
    SCOPED_TRACE(name);
    json args = json::object();
    std::vector<std::string> required;
    for (const auto& [field, type] : command.at("args").items()) {
      // A trailing '?' marks an optional argument. It is left out of the call, and its absence is
      // not expected to be refused.
      if (field.ends_with('?')) continue;
      args[field] = sample(types, type);
      required.push_back(field);
    }
    // Described arguments are taken; a failure is one the description names.
    const auto answer = call(name, args);
    // Success is not required. The sample url "x", for example, meets grants that open nothing, so
    // the opener's refusal passes as long as the description lists its code.
    if (!answer) {
      const std::string code(to_string(answer.error().code));
      EXPECT_NE(code, "invalid_argument") << answer.error().message;
      EXPECT_TRUE(strings(command.at("errors")).contains(code) || bridge_errors.contains(code))
          << code << ": " << answer.error().message;
    }
    // Drops one required argument at a time and keeps the others valid, so a refusal can only be
    // due to the missing one. Commands without required arguments skip this loop.
    for (const auto& field : required) {
      json without = args;
      without.erase(field);
      const auto refused = call(name, without);
      ASSERT_FALSE(refused) << "without " << field;
      EXPECT_EQ(refused.error().code, Errc::invalid_argument)
          << "without " << field << ": " << refused.error().message;
    }
  }
}

TEST_F(CommandTableTest, TheViewMenuShowsThePagesChoicesAndNothingElse) {
  // The two flags differ in each call and swap between calls, so a handler that mixed them up or
  // kept old values would be caught.
  ASSERT_TRUE(call("show_view_choices", {{"show_badges", true}, {"show_timestamps", false}}));
  ASSERT_TRUE(call("show_view_choices", {{"show_badges", false}, {"show_timestamps", true}}));
  EXPECT_EQ(shown_, (std::vector<ViewChoices>{{.show_badges = true, .show_timestamps = false},
                                              {.show_badges = false, .show_timestamps = true}}));
  // Anything but two booleans is refused and changes no mark.
  for (const json& args : {json{{"show_badges", "true"}, {"show_timestamps", false}},
                           json{{"show_badges", 1}, {"show_timestamps", 0}},
                           json{{"show_badges", nullptr}, {"show_timestamps", true}},
                           json::array({true, true}), json("show_badges")}) {
    // Strings, numbers and null are not converted to booleans, and arguments that are not an
    // object are refused as well.
    const auto refused = call("show_view_choices", args);
    ASSERT_FALSE(refused) << args;
    EXPECT_EQ(refused.error().code, Errc::invalid_argument) << args;
  }
  // Still the two accepted calls from above: no refused one reached the menu.
  EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(CommandTableTest, TokenNamesAndGrantsAreTheHostsOwn) {
  // Compared as sets, so a token name added on only one side fails whichever side it is.
  EXPECT_EQ(strings(description_.at("types").at("TokenName")),
            std::set<std::string>(kTokenNames.begin(), kTokenNames.end()));
  // The page may call every component command of the table.
  for (const auto& command : table_)
    if (command.name.starts_with(kComponentPrefix))
      EXPECT_TRUE(app_config().grants.component_commands.contains(command.name)) << command.name;
}

}  // namespace
}  // namespace qv
