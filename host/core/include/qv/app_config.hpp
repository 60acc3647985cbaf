#pragma once
// The read-only configuration record, fixed when the application is built.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/assets.hpp"

namespace qv {

// Port of the loopback page server and of the address the main window loads.
inline constexpr unsigned short kPagePort = 1420;
// Port of the player page (the frame in which the service's player script runs,
// an origin of its own). The UI's build names the same address (ui/buildSettings.ts).
inline constexpr unsigned short kPlayerPagePort = kPagePort + 1;

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;  // inner size at creation, logical points
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool has_max_size = false;  // no maximum inner size
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool centered = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool transparent = false;
};

struct Grants {
  // Window labels the grants apply to.
  std::vector<std::string> windows;
  // Component commands the page may call, full names ("plugin:opener|open_url").
  std::set<std::string> component_commands;
  // URLs "plugin:opener|open_url" may open; "*" stands for any run of characters.
  std::vector<std::string> opener_url_patterns;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The identity service this build signs in with ("id.twitch.tv"; the simulator's
  // loopback host and port in the demo): the tokens in the keyring are kept apart by it.
  std::string identity_host;
  std::vector<WindowConfig> windows;
  Grants grants;
  const AssetTable* assets = nullptr;

  const WindowConfig* find_window(std::string_view label) const;
  // "http://localhost:1420"
  std::string page_url() const;
};

// The real service's identity host: its build also owns the tokens stored before
// items carried their service.
inline constexpr std::string_view kRealIdentityHost = "id.twitch.tv";

// Built once, on first use; plain data, so it needs no thread of its own.
const AppConfig& app_config();

// True when `url` matches one of the opener's patterns. The scheme is compared
// without regard to case, as a URL parser would normalise it.
bool opener_url_allowed(const Grants& grants, std::string_view url);
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace qv
