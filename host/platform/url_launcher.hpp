#pragma once
// Opening URLs with the system's tool. Which tool and how it is called is the
// backend's (Linux: xdg-open; macOS would be /usr/bin/open [-a APP] URL).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The command line that opens `url`, with the named application when `app` is
// given. argv[0] is looked up on PATH when it holds no "/".
std::vector<std::string> url_open_command(std::string_view url, std::optional<std::string_view> app);

// Starts argv detached: a new session, stdio on /dev/null, no inherited
// descriptors; reaped in the background, never waited on. Empty on success,
// else the system's description of the failure.
std::string launch_detached(const std::vector<std::string>& argv);

}  // namespace qv
