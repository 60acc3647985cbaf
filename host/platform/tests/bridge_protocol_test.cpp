#include "bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(BridgeKey, IsLongRandomHex) {
  std::string a = make_bridge_key(), b = make_bridge_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(BridgeMessage, AdmitsOnlyWellFormedCallsWithTheKey) {
  const std::string key = "k3y";
  struct Case {
    const char* text;
    bool admitted;
  };
  const Case cases[] = {
      {R"({"key":"k3y","name":"read_tokens","args":{}})", true},
      {R"({"key":"k3y","name":"read_tokens"})", true},  // args default to {}
      {R"({"key":"wrong","name":"read_tokens","args":{}})", false},
      {R"({"key":"","name":"read_tokens"})", false},
      {R"({"name":"read_tokens","args":{}})", false},
      {R"({"key":1,"name":"read_tokens"})", false},
      {R"({"key":"k3y","name":5})", false},
      {R"({"key":"k3y"})", false},
      {R"(["k3y","read_tokens"])", false},
      {R"("k3y")", false},
      {R"({"key":"k3y","name":"x",)", false},  // truncated
      {"", false},
      {R"({"name":"read_tokens","key":"k3y"})", false},  // the key comes first, as the page writes it
      {R"( {"key":"k3y","name":"read_tokens"})", false},
      {R"({"key":"k3y2","name":"read_tokens"})", false},  // a longer key that begins with ours
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bridge_message(c.text, key).has_value(), c.admitted) << c.text;

  auto call =
      parse_bridge_message(R"({"key":"k3y","name":"write_token","args":{"name":"a","value":"b"}})", key);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "write_token");
  EXPECT_EQ(call->args, (nlohmann::json{{"name", "a"}, {"value", "b"}}));
  EXPECT_EQ(parse_bridge_message(R"({"key":"k3y","name":"n"})", key)->args, nlohmann::json::object());
}

// The page's promise resolves with the value's JSON text (the script parses it) or is
// rejected with the error's message word for word, whatever kind of error it is.
TEST(BridgeAnswer, ValueAsJsonTextErrorAsCodeAndMessageUnchanged) {
  using nlohmann::json;
  struct Case {
    CommandResult result;
    BridgeAnswer answer;
  };
  const Case cases[] = {
      {json(nullptr), {true, "null"}},
      {json{{"twitch_access_token", "a"}, {"twitch_refresh_token", nullptr}},
       {true, R"({"twitch_access_token":"a","twitch_refresh_token":null})"}},
      {json::array(), {true, "[]"}},
      {json("bad \xff byte"), {true, "\"bad \xEF\xBF\xBD byte\""}},  // never an exception on the way out
      {fail(Errc::not_found, "Command x not found"),
       {false, R"({"code":"not_found","message":"Command x not found"})"}},
      {fail(Errc::unavailable, "Credential store is locked"),
       {false, R"({"code":"unavailable","message":"Credential store is locked"})"}},
      {fail(Errc::invalid_argument, R"(Unknown token name: "quoted" \ back)"),
       {false, R"({"code":"invalid_argument","message":"Unknown token name: \"quoted\" \\ back"})"}},
      {fail(Errc::system, "bad \xff byte"),
       {false, "{\"code\":\"system\",\"message\":\"bad \xEF\xBF\xBD byte\"}"}},
      {fail(Errc::failed, ""), {false, R"({"code":"failed","message":""})"}},
  };
  for (const auto& c : cases) {
    const auto answer = bridge_answer(c.result);
    EXPECT_EQ(answer.resolved, c.answer.resolved) << c.answer.text;
    EXPECT_EQ(answer.text, c.answer.text);
  }
}

TEST(BridgeMessage, RefusesAMessageOverTheCapWithTheRightKey) {
  const std::string key = "k3y";
  const std::string head = R"({"key":"k3y","name":"write_token","args":{"name":"a","value":")";
  std::string fits = head + std::string(kBridgeMaxMessageBytes - head.size() - 3, 'v') + R"("}})";
  ASSERT_EQ(fits.size(), kBridgeMaxMessageBytes);
  EXPECT_TRUE(parse_bridge_message(fits, key));
  std::string over = head + std::string(kBridgeMaxMessageBytes - head.size() - 2, 'v') + R"("}})";
  EXPECT_FALSE(parse_bridge_message(over, key));
}

TEST(ServiceLink, OnlyHttpsOfTheServiceHosts) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.twitch.tv/alpha", true},
      {"https://twitch.tv/alpha?ref=embed", true},
      {"https://id.twitch.tv/oauth2/authorize", true},
      {"HTTPS://WWW.Twitch.TV/alpha", true},
      {"https://www.twitch.tv:443/alpha", true},
      {"https://www.twitch.tv./alpha", true},
      {"http://www.twitch.tv/alpha", false},
      {"https://www.twitch.tv:8443/alpha", false},
      {"https://eviltwitch.tv/", false},
      {"https://twitch.tv.evil.example/", false},
      {"https://www.twitch.tv@evil.example/", false},
      {"https://evil.example/https://www.twitch.tv/", false},
      {"https://evil.example\\@www.twitch.tv/", false},
      {"https://.twitch.tv/", false},
      {"https://a..twitch.tv/", false},
      {"javascript:alert(1)//https://www.twitch.tv", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(service_link_allowed(c.uri), c.allowed) << c.uri;
}

TEST(CrashReloads, AtMostThreeWithinAnyMinute) {
  using namespace std::chrono_literals;
  CrashReloads reloads;
  const CrashReloads::Clock::time_point t0{};
  EXPECT_TRUE(reloads.allow(t0));
  EXPECT_TRUE(reloads.allow(t0 + 10s));
  EXPECT_TRUE(reloads.allow(t0 + 20s));
  EXPECT_FALSE(reloads.allow(t0 + 59s));
  EXPECT_TRUE(reloads.allow(t0 + 60s));  // the first has left the minute
  EXPECT_FALSE(reloads.allow(t0 + 61s));
  reloads.reset();
  EXPECT_TRUE(reloads.allow(t0 + 62s));
}

TEST(BridgeMessage, AnEmptyKeyAdmitsNothing) {
  EXPECT_FALSE(parse_bridge_message(R"({"key":"","name":"read_tokens"})", ""));
}

TEST(PageOrigin, MatchesOnlyTheOriginItself) {
  const std::string origin = "http://localhost:1420";
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"http://localhost:1420", true},
      {"http://localhost:1420/", true},
      {"http://localhost:1420/some/route?x=1#y", true},
      {"http://localhost:1420?x", true},
      {"http://localhost:14200/", false},
      {"http://localhost:1420.evil.example/", false},
      {"http://localhost:1420@evil.example/", false},
      {"https://localhost:1420/", false},
      {"http://127.0.0.1:1420/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_of_origin(c.uri, origin), c.ours) << c.uri;
}

TEST(FrameNavigation, OnlyHttpPagesOrOurOwn) {
  const std::string origin = "http://localhost:1420";
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"http://localhost:1420/", true},
      {"http://127.0.0.1:17104/?channel=a&parent=localhost", true},  // a player frame
      {"HTTPS://player.example/embed", true},
      {"about:blank", false},
      {"About:Blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>x", false},
      {"blob:http://127.0.0.1:17104/1b2c", false},
      {"blob:http://localhost:1420/1b2c", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_navigation_allowed(c.uri, origin), c.allowed) << c.uri;
  // Without a page of our own (no page server) the window goes nowhere.
  EXPECT_FALSE(frame_navigation_allowed("http://localhost:1420/", ""));
}

TEST(BridgeScript, CarriesTheKeyAndTheHandlerName) {
  std::string script = bridge_page_script("abc123");
  EXPECT_NE(script.find("const key = \"abc123\""), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.quorvista"), std::string::npos);
  EXPECT_NE(script.find("__QUORVISTA__"), std::string::npos);
}

}  // namespace
}  // namespace qv
