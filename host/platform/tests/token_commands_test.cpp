/*
 * Checks the token commands directly, without a worker or deadline, against a store kept in
 * memory. FakeStore implements the protected hooks that the public calls of TokenStore lead to,
 * and a test steers it through its public fields. The tests cover the normal round trip, arguments
 * refused before the store is reached, and store failures passed on as errors.
 */
#include <gtest/gtest.h>

#include <map>

#include "token_store.hpp"

namespace qv {
namespace {

// In-memory store that can be told to fail, and records what was asked of it.
class FakeStore : public TokenStore {
 public:
  // std::less<> lets find take a string_view without building a string. Indexing and erasing still
  // need one, hence the conversions below.
  std::map<std::string, std::string, std::less<>> items;
  // While this is not empty, every operation fails with it as the message and changes nothing.
  std::string failure;
  std::vector<std::string> removed;

  // Keeps two outcomes apart: an absent item is a success holding nothing, a failing store is an
  // error.
  Result<std::optional<std::string>> do_read(std::string_view name, std::stop_token) override {
    if (!failure.empty()) return fail(Errc::unavailable, failure);
    auto it = items.find(name);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  Result<> do_write(std::string_view name, std::string_view value, std::stop_token) override {
    if (!failure.empty()) return fail(Errc::unavailable, failure);
    items[std::string(name)] = value;
    return {};
  }
  Result<> do_remove(std::string_view name, std::stop_token) override {
    if (!failure.empty()) return fail(Errc::unavailable, failure);
    // Noted even when no such item exists, so a test can see that a removal was attempted.
    removed.emplace_back(name);
    items.erase(std::string(name));
    return {};
  }
};

using nlohmann::json;

// Success without data is answered with JSON null. The second write of the access token replaces
// "a1" with "a2", and removing that token leaves the refresh token alone. read_tokens ignores its
// arguments, so an empty object and {} serve equally.
TEST(TokenCommands, RoundTripReplaceAndRemove) {
  FakeStore store;
  EXPECT_EQ(read_tokens(store, json::object()),
            (json{{"twitch_access_token", nullptr}, {"twitch_refresh_token", nullptr}}));

  EXPECT_EQ(write_token(store, {{"name", "twitch_access_token"}, {"value", "a1"}}), json(nullptr));
  EXPECT_EQ(write_token(store, {{"name", "twitch_refresh_token"}, {"value", "r1"}}), json(nullptr));
  EXPECT_EQ(write_token(store, {{"name", "twitch_access_token"}, {"value", "a2"}}), json(nullptr));
  EXPECT_EQ(read_tokens(store, {}), (json{{"twitch_access_token", "a2"}, {"twitch_refresh_token", "r1"}}));

  EXPECT_EQ(remove_tokens(store, {{"names", {"twitch_access_token"}}}), json(nullptr));
  EXPECT_EQ(read_tokens(store, {}), (json{{"twitch_access_token", nullptr}, {"twitch_refresh_token", "r1"}}));
}

TEST(TokenCommands, RefusesBadArgumentsWithoutTouchingTheStore) {
  struct Case {
    const char* what;
    // A function pointer carries no default arguments, so the stop token has to be passed
    // explicitly in the call below.
    CommandResult (*command)(TokenStore&, const json&, std::stop_token);
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"unknown name", write_token, {{"name", "other"}, {"value", "v"}}, "Unknown token name: other"},
      {"missing value",
       write_token,
       {{"name", "twitch_access_token"}},
       "write_token needs the string arguments name and value"},
      {"value not a string",
       write_token,
       {{"name", "twitch_access_token"}, {"value", 5}},
       "write_token needs the string arguments name and value"},
      {"args not an object", write_token, json::array(),
       "write_token needs the string arguments name and value"},
      {"names missing", remove_tokens, json::object(),
       "remove_tokens needs the argument names, an array of token names"},
      {"one bad name among good",
       remove_tokens,
       {{"names", {"twitch_access_token", "login"}}},
       "Unknown token name: login"},
      {"name not a string", remove_tokens, {{"names", {7}}}, "Unknown token name: 7"},
  };
  for (const auto& c : cases) {
    FakeStore store;
    // Seeded so that a refused command that still wrote or removed something would show. It
    // matters most for the list with one bad name: its first name is valid and present, and must
    // survive.
    store.items["twitch_access_token"] = "keep";
    auto r = c.command(store, c.args, {});
    // Must hold before error() is read, as a successful result has none.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), (Error{Errc::invalid_argument, c.error})) << c.what;
    EXPECT_EQ(store.items["twitch_access_token"], "keep") << c.what;
    EXPECT_TRUE(store.removed.empty()) << c.what;
  }
}

// If a locked store were reported as null tokens, a caller would take the user for one without
// stored tokens. All three commands must hand on the store's own code and message unchanged.
TEST(TokenCommands, AStoreFailureIsAnErrorNeverAnEmptyAnswer) {
  FakeStore store;
  store.failure = "Credential store is locked";
  for (auto r :
       {read_tokens(store, {}), write_token(store, {{"name", "twitch_access_token"}, {"value", "v"}}),
        remove_tokens(store, {{"names", {"twitch_refresh_token"}}})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (Error{Errc::unavailable, "Credential store is locked"}));
  }
}

}  // namespace
}  // namespace qv
