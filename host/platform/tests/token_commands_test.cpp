#include <gtest/gtest.h>

#include <map>

#include "token_store.hpp"

namespace qv {
namespace {

// In-memory store that can be told to fail, and records what was asked of it.
class FakeStore : public TokenStore {
 public:
  std::map<std::string, std::string, std::less<>> items;
  std::string failure;
  std::vector<std::string> removed;

  TokenRead read(std::string_view name) override {
    if (!failure.empty()) return {std::nullopt, failure};
    auto it = items.find(name);
    return it == items.end() ? TokenRead{} : TokenRead{it->second, {}};
  }
  std::string write(std::string_view name, std::string_view value) override {
    if (!failure.empty()) return failure;
    items[std::string(name)] = value;
    return "";
  }
  std::string remove(std::string_view name) override {
    if (!failure.empty()) return failure;
    removed.emplace_back(name);
    items.erase(std::string(name));
    return "";
  }
};

using nlohmann::json;

TEST(TokenCommands, RoundTripReplaceAndRemove) {
  FakeStore store;
  auto empty = read_tokens(store, json::object());
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, (json{{"twitch_access_token", nullptr}, {"twitch_refresh_token", nullptr}}));

  ASSERT_TRUE(write_token(store, {{"name", "twitch_access_token"}, {"value", "a1"}}).ok);
  ASSERT_TRUE(write_token(store, {{"name", "twitch_refresh_token"}, {"value", "r1"}}).ok);
  ASSERT_TRUE(write_token(store, {{"name", "twitch_access_token"}, {"value", "a2"}}).ok);
  EXPECT_EQ(read_tokens(store, {}).value,
            (json{{"twitch_access_token", "a2"}, {"twitch_refresh_token", "r1"}}));

  auto removed = remove_tokens(store, {{"names", {"twitch_access_token"}}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(removed.value.is_null());
  EXPECT_EQ(read_tokens(store, {}).value,
            (json{{"twitch_access_token", nullptr}, {"twitch_refresh_token", "r1"}}));
}

TEST(TokenCommands, RefusesBadArgumentsWithoutTouchingTheStore) {
  struct Case {
    const char* what;
    TokenCommandResult (*command)(TokenStore&, const json&);
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"unknown name", write_token, {{"name", "other"}, {"value", "v"}}, "Unknown token name: other"},
      {"missing value", write_token, {{"name", "twitch_access_token"}},
       "write_token needs the string arguments name and value"},
      {"value not a string", write_token, {{"name", "twitch_access_token"}, {"value", 5}},
       "write_token needs the string arguments name and value"},
      {"args not an object", write_token, json::array(), "write_token needs the string arguments name and value"},
      {"names missing", remove_tokens, json::object(),
       "remove_tokens needs the argument names, an array of token names"},
      {"one bad name among good", remove_tokens, {{"names", {"twitch_access_token", "login"}}},
       "Unknown token name: login"},
      {"name not a string", remove_tokens, {{"names", {7}}}, "Unknown token name: 7"},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.items["twitch_access_token"] = "keep";
    auto r = c.command(store, c.args);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(store.items["twitch_access_token"], "keep") << c.what;
    EXPECT_TRUE(store.removed.empty()) << c.what;
  }
}

TEST(TokenCommands, AStoreFailureIsAnErrorNeverAnEmptyAnswer) {
  FakeStore store;
  store.failure = "Credential store is locked";
  for (auto r : {read_tokens(store, {}), write_token(store, {{"name", "twitch_access_token"}, {"value", "v"}}),
                 remove_tokens(store, {{"names", {"twitch_refresh_token"}}})}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Credential store is locked");
  }
}

}  // namespace
}  // namespace qv
