#pragma once
// Owns one POSIX file descriptor: closed when the owner goes, moved, never copied.
// Below it, the descriptor calls the host needs in the forms every POSIX system
// has; where Linux offers an atomic variant (pipe2, accept4, SOCK_CLOEXEC,
// MSG_NOSIGNAL) it is used there and nowhere else.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#include <utility>

namespace qv {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the one held (if any) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// As pipe(2), both ends close-on-exec. 0, or -1 with errno set.
int pipe_cloexec(int fds[2]);

// As socket(2) and accept(2): close-on-exec, non-blocking when asked, and never
// raising SIGPIPE where the system has a socket option for that. The descriptor,
// or -1 with errno set.
int socket_cloexec(int domain, int type, int protocol, bool nonblocking = false);
int accept_cloexec(int listener, bool nonblocking = false);

// As send(2) without SIGPIPE when the peer has gone: EPIPE instead.
ssize_t send_nosignal(int fd, const void* data, std::size_t size, int flags = 0);

}  // namespace qv
