/*
 * Builds the application's fixed configuration and answers questions about it: which window has a
 * label, where the page is served, and whether a URL may be opened. The first call to app_config
 * fills a function-local static, and later calls return that same object. The opener check
 * lowercases the scheme and then tries the granted patterns one by one with the glob matcher.
 */
#include "qv/app_config.hpp"

#include <algorithm>
#include <cctype>

#include "build_info.hpp"

namespace qv {

namespace {

AppConfig make_app_config() {
  WindowConfig main_window;
  main_window.label = "main";
  main_window.title = "QuorVista";
  main_window.width = 1400;
  main_window.height = 900;
  main_window.min_width = 800;
  main_window.min_height = 600;

  AppConfig config;
  config.product_name = "QuorVista";
  config.version = build_info::kVersion;
  config.identifier = "com.brinework.quorvista";
  config.identity_host = build_info::kIdentityHost;
  config.windows = {main_window};
  // The page uses one component command: opening the sign-in page in the browser.
  config.grants.windows = {"main"};
  config.grants.component_commands = {"plugin:opener|open_url"};
  config.grants.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  config.assets = &embedded_assets();
  return config;
}

}  // namespace

const WindowConfig* AppConfig::find_window(std::string_view label) const {
  auto it =
      std::find_if(windows.begin(), windows.end(), [&](const WindowConfig& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

std::string AppConfig::page_url() const { return "http://localhost:" + std::to_string(kPagePort); }

const AppConfig& app_config() {
  static const AppConfig config = make_app_config();
  return config;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  // Glob with "*" only; iterative with one backtrack point, linear enough for URLs.
  std::size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      // The text after the last star did not fit, so that star swallows one more character and
      // matching resumes behind it. With "*ab" on "aab", the mismatch at the second "a" moves mark
      // from 0 to 1, and "ab" then fits.
      p = star + 1;
      u = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means the URL ended too early: "mailto:" passes "mailto:*", but
  // "mailto" does not.
  return p == pattern.size();
}

bool opener_url_allowed(const Grants& grants, std::string_view url) {
  std::string normalised(url);
  auto colon = normalised.find(':');
  if (colon != std::string::npos) {
    // Only the part before the first colon is lowered, since case can matter in a path.
    std::transform(normalised.begin(), normalised.begin() + static_cast<long>(colon), normalised.begin(),
                   [](unsigned char c) { return std::tolower(c); });
  }
  return std::any_of(grants.opener_url_patterns.begin(), grants.opener_url_patterns.end(),
                     [&](const std::string& pattern) { return url_pattern_matches(pattern, normalised); });
}

}  // namespace qv
