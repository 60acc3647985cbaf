#pragma once
// Opening URLs with the system's tool. Which tool and how it is called is the
// backend's (Linux: xdg-open and the desktop entries; macOS would be
// /usr/bin/open [-a APP] URL).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.hpp"

namespace qv {

// The command line that opens `url` with the desktop's default handler.
// argv[0] is looked up on PATH when it holds no "/".
std::vector<std::string> url_open_command(std::string_view url);

// Starts argv detached: a new session, stdio on /dev/null, no inherited
// descriptors; reaped in the background, never waited on. A failure carries
// the system's description of it.
Result<> launch_detached(const std::vector<std::string>& argv);

// An application the desktop knows (Linux: a desktop entry).
struct InstalledApplication {
  std::string id;          // "firefox-esr.desktop"
  std::string name;        // "Firefox ESR"
  std::string executable;  // "firefox-esr" or "/usr/lib/firefox-esr/firefox-esr"
};

// The id of the application that `with` names: its id with or without
// ".desktop", its name in any case, or the file name of its program. Nothing
// for anything else: a path, a program that no entry starts, an empty name.
std::optional<std::string> match_application(std::string_view with,
                                             const std::vector<InstalledApplication>& installed);

// Backend: the applications installed for this user.
std::vector<InstalledApplication> installed_applications();

// Backend: opens `url` with the installed application `id` (from
// match_application). A failure carries the system's description.
Result<> open_url_with_application(const std::string& id, std::string_view url);

}  // namespace qv
