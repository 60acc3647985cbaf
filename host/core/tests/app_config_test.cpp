/*
 * Checks the values the program is built with and how it gives up at startup. The first tests read
 * the configuration from qv::app_config(): identity, window, assets and grants. The grants' URL
 * patterns are then tried through qv::opener_url_allowed, and the matching itself through
 * qv::url_pattern_matches. The last test runs the two failure functions and checks their exit code
 * and message.
 */
#include "qv/app_config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppConfig, HoldsTheApplicationsIdentityWindowAndGrants) {
  const auto& config = qv::app_config();
  EXPECT_EQ(config.product_name, "QuorVista");
  EXPECT_EQ(config.version, QV_PROJECT_VERSION);  // the version the build was configured with
  EXPECT_EQ(config.identifier, "com.brinework.quorvista");
  EXPECT_EQ(config.page_url(), "http://localhost:1420");

  ASSERT_EQ(config.windows.size(), 1u);
  // Asserted non-null before its fields are read. The lookup is by exact name, so "Main" further
  // down finds nothing.
  const auto* main = config.find_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "QuorVista");
  EXPECT_EQ(main->width, 1400);
  EXPECT_EQ(main->height, 900);
  EXPECT_EQ(main->min_width, 800);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_FALSE(main->has_max_size);
  EXPECT_TRUE(main->resizable && main->decorated && main->visible && main->focused);
  EXPECT_FALSE(main->centered || main->fullscreen || main->maximized);
  EXPECT_EQ(config.find_window("Main"), nullptr);

  EXPECT_TRUE(config.grants.component_commands.contains("plugin:opener|open_url"));
  ASSERT_NE(config.assets, nullptr);
  EXPECT_NE(config.assets->find("/index.html"), nullptr);
}

TEST(AppConfig, OpenerPatternsAdmitOnlyWebMailAndPhoneUrls) {
  const auto& grants = qv::app_config().grants;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.twitch.tv/activate?device-code=ABC", true},
      {"http://localhost:17101/activate", true},
      {"HTTPS://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"http:/example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  // The scheme matches in either case and may be followed by nothing, but it must open the text: a
  // leading space or a missing slash is refused.
  for (const auto& c : cases) EXPECT_EQ(qv::opener_url_allowed(grants, c.url), c.allowed) << c.url;
}

TEST(AppConfig, UrlPatternGlobMatchesWholeText) {
  // The first star takes "b" and the second "d". In "abcd" against "a*c" the final "d" is left
  // over, so that match fails.
  EXPECT_TRUE(qv::url_pattern_matches("a*c*e", "abcde"));
  EXPECT_TRUE(qv::url_pattern_matches("*", ""));
  EXPECT_FALSE(qv::url_pattern_matches("a*c", "abcd"));
  EXPECT_FALSE(qv::url_pattern_matches("https://*", "xhttps://a"));
}

}  // namespace

#include "qv/startup.hpp"

namespace {

TEST(StartupFailure, WritesOneLineAndExits101) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
  // pattern is matched against stderr, and its anchors rule out extra text.
  EXPECT_EXIT(qv::fail_startup("unable to create thread with 8MiB stack: Resource temporarily unavailable"),
              ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
  EXPECT_EXIT(qv::fail_running_app("cannot open display"), ::testing::ExitedWithCode(101),
              "^error while running QuorVista: cannot open display\n$");
}

}  // namespace
