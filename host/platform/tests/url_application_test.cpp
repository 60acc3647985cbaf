/*
 * Checks which names match_application accepts, using a fixed list of three installed
 * applications. Each row gives a request and the id it must lead to, or nothing.
 */
#include <gtest/gtest.h>

#include "url_launcher.hpp"

namespace qv {
namespace {

TEST(OpenUrlWith, NamesOnlyAnInstalledApplication) {
  const std::vector<InstalledApplication> installed = {
      {"firefox-esr.desktop", "Firefox ESR", "/usr/lib/firefox-esr/firefox-esr"},
      {"org.gnome.Epiphany.desktop", "Web", "epiphany"},
      {"mutt.desktop", "Mutt", "mutt"},
  };
  // "web" finds its entry by display name in any case, "epiphany" by program name. "Firefox" finds
  // nothing, since part of a name is not enough, and "xterm -e sh" shows that a command line is
  // not taken apart.
  struct Case {
    const char* with;
    std::optional<std::string> id;
  } cases[] = {
      {"firefox-esr.desktop", "firefox-esr.desktop"},
      {"firefox-esr", "firefox-esr.desktop"},
      {"Firefox ESR", "firefox-esr.desktop"},
      {"firefox esr", "firefox-esr.desktop"},
      {"org.gnome.Epiphany", "org.gnome.Epiphany.desktop"},
      {"web", "org.gnome.Epiphany.desktop"},
      {"epiphany", "org.gnome.Epiphany.desktop"},
      {"mutt", "mutt.desktop"},
      // Programs and paths are not applications, installed or not.
      {"/usr/lib/firefox-esr/firefox-esr", std::nullopt},
      {"/bin/sh", std::nullopt},
      {"sh", std::nullopt},
      {"../mutt", std::nullopt},
      {"xterm -e sh", std::nullopt},
      {"no-such-browser", std::nullopt},
      {"Firefox", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_application(c.with, installed), c.id) << c.with;
}

}  // namespace
}  // namespace qv
