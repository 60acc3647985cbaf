/*
 * Asks the kernel which user is behind a socket's peer, giving nullopt when the query fails.
 */
#include "../peer_credentials.hpp"

#include <sys/socket.h>

namespace qv {

std::optional<uid_t> peer_user(int socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace qv
