// macOS and the BSDs.
#include "../peer_credentials.hpp"

#include <unistd.h>

namespace qv {

std::optional<uid_t> peer_user(int socket) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(socket, &uid, &gid) != 0) return std::nullopt;
  return uid;
}

}  // namespace qv
