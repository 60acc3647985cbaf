#pragma once
// Who is at the other end of a connected Unix-domain socket. Each system has its own
// call for it: SO_PEERCRED on Linux (linux/), getpeereid on macOS and the BSDs (posix/).
#include <sys/types.h>

#include <optional>

namespace qv {

// The user id of the process that connected `socket`, or nothing when the system
// cannot say.
std::optional<uid_t> peer_user(int socket);

}  // namespace qv
