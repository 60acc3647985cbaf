#include "qv/fd.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace qv {
namespace {

// Sets flags one call after the descriptor was made: another thread that starts a
// program in between may pass it on, so Linux uses the atomic forms instead.
[[maybe_unused]] bool set_flags(int fd, bool nonblocking) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  if (nonblocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  }
#ifdef SO_NOSIGPIPE
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &yes, sizeof yes);  // fails harmlessly on a pipe
#endif
  return true;
}

[[maybe_unused]] int fail_closing(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace

#if defined(__linux__)

int pipe_cloexec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

int socket_cloexec(int domain, int type, int protocol, bool nonblocking) {
  return ::socket(domain, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol);
}

int accept_cloexec(int listener, bool nonblocking) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
}

ssize_t send_nosignal(int fd, const void* data, std::size_t size, int flags) {
  return ::send(fd, data, size, flags | MSG_NOSIGNAL);
}

#else

int pipe_cloexec(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  if (!set_flags(fds[0], false) || !set_flags(fds[1], false)) {
    fail_closing(fds[1]);
    return fail_closing(fds[0]);
  }
  return 0;
}

int socket_cloexec(int domain, int type, int protocol, bool nonblocking) {
  const int fd = ::socket(domain, type, protocol);
  if (fd < 0) return -1;
  return set_flags(fd, nonblocking) ? fd : fail_closing(fd);
}

int accept_cloexec(int listener, bool nonblocking) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return -1;
  return set_flags(fd, nonblocking) ? fd : fail_closing(fd);
}

// The socket carries SO_NOSIGPIPE from socket_cloexec / accept_cloexec.
ssize_t send_nosignal(int fd, const void* data, std::size_t size, int flags) {
  return ::send(fd, data, size, flags);
}

#endif

}  // namespace qv
