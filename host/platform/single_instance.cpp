// The guard: the lock, the hand-over to a running instance, the listener.
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "peer_credentials.hpp"
#include "qv/fd.hpp"

namespace qv {
namespace {

// A launch has this long to hand over its message; one that trickles it is
// dropped without holding up the others.
constexpr auto kPeerDeadline = std::chrono::seconds(2);
// How long a second launch waits for the running instance to take its message.
constexpr int kSendTimeoutSeconds = 5;
constexpr std::size_t kMaxPeers = 32;

std::string sys_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> make_address(const std::filesystem::path& path) {
  const std::string& p = path.native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.size() >= sizeof(addr.sun_path))
    return fail(Errc::invalid_argument,
                "socket path too long (" + std::to_string(p.size()) + " bytes): " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send_nosignal(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True once the running instance has read the whole message and closed.
bool handed_over(int fd) {
  char buf[64];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n > 0 || errno == EINTR) continue;
    return false;  // reset (the instance died), or no answer in time
  }
}

}  // namespace

struct SingleInstanceGuard::Listener {
  std::filesystem::path path;
  Fd socket;
  Fd wake_read, wake_write;
  Handler handler;
  std::thread thread;
};

std::unique_ptr<SingleInstanceGuard> SingleInstanceGuard::acquire(const std::filesystem::path& socket_path,
                                                                  const SecondLaunch& self, Handler handler) {
  std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard());
  auto unguarded = [&](std::string why) {
    guard->role_ = Role::unguarded;
    guard->diagnostic_ = std::move(why);
    return std::move(guard);
  };

  auto address = make_address(socket_path);
  if (!address) return unguarded(address.error().message);
  const sockaddr_un& addr = *address;

  std::filesystem::path lock_path = socket_path;
  lock_path += ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return unguarded(sys_error("cannot open " + lock_path.string()));
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return unguarded(sys_error("cannot lock " + lock_path.string()));

  // A connection can succeed to an instance that is being killed: its socket
  // still takes connections for the moment until the process is gone, and a
  // launch that left it its message would end with no window at all. Only an
  // instance that read the message to its end and closed counts; otherwise
  // look again (by then the socket is stale).
  std::string lost;
  for (int attempt = 0;; ++attempt) {
    Fd sock(socket_cloexec(AF_UNIX, SOCK_STREAM, 0));
    if (!sock) return unguarded(sys_error("socket"));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno != ENOENT && errno != ECONNREFUSED)
        return unguarded(sys_error("cannot connect to " + socket_path.string()));
      break;
    }
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const bool sent =
        write_all(sock.get(), encode_second_launch(self)) && ::shutdown(sock.get(), SHUT_WR) == 0;
    if (sent && handed_over(sock.get())) {
      guard->role_ = Role::secondary;
      return guard;
    }
    lost = sys_error("the running instance did not take the message");
    if (attempt == 2) return unguarded(lost);
  }

  // Nobody listens: whatever file is there was left by an instance that died.
  ::unlink(socket_path.c_str());
  Fd listener(socket_cloexec(AF_UNIX, SOCK_STREAM, 0));
  if (!listener) return unguarded(sys_error("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return unguarded(sys_error("cannot bind " + socket_path.string()));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 16) != 0) {
    ::unlink(socket_path.c_str());
    return unguarded(sys_error("cannot listen on " + socket_path.string()));
  }
  int pipe_fds[2];
  if (pipe_cloexec(pipe_fds) != 0) {
    ::unlink(socket_path.c_str());
    return unguarded(sys_error("pipe"));
  }

  guard->role_ = Role::primary;
  guard->listener_ = std::make_unique<Listener>();
  Listener& l = *guard->listener_;
  l.path = socket_path;
  l.socket = std::move(listener);
  l.wake_read.reset(pipe_fds[0]);
  l.wake_write.reset(pipe_fds[1]);
  l.handler = std::move(handler);
  l.thread = std::thread([g = guard.get()] { g->listen_loop(); });
  return guard;  // the lock is released here, with the socket already listening
}

void SingleInstanceGuard::listen_loop() {
  using Clock = std::chrono::steady_clock;
  struct Peer {
    Fd fd;
    std::string message;
    Clock::time_point deadline;
  };
  Listener& l = *listener_;
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  while (true) {
    fds.assign({{l.socket.get(), static_cast<short>(peers.size() < kMaxPeers ? POLLIN : 0), 0},
                {l.wake_read.get(), POLLIN, 0}});
    auto next = Clock::time_point::max();
    for (const auto& p : peers) {
      fds.push_back({p.fd.get(), POLLIN, 0});
      next = std::min(next, p.deadline);
    }
    int timeout = -1;
    if (!peers.empty())
      timeout = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1));
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;

    std::vector<Peer> still;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& p = peers[i];
      bool done = false, complete = false;
      if (fds[2 + i].revents) {
        char buf[4096];
        for (;;) {
          ssize_t n = ::recv(p.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            // Past the limit the rest is read and dropped: the launch still
            // hands over (and ends quietly) instead of meeting a broken pipe.
            const std::size_t room =
                kMaxSecondLaunchMessage - std::min(kMaxSecondLaunchMessage, p.message.size());
            p.message.append(buf, std::min(room, static_cast<std::size_t>(n)));
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          done = true;
          complete = n == 0;
          break;
        }
      }
      if (complete && l.handler) l.handler(decode_second_launch(p.message));
      if (!done && Clock::now() < p.deadline) still.push_back(std::move(p));
    }
    peers = std::move(still);

    if (fds[0].revents & POLLIN) {
      Fd conn(accept_cloexec(l.socket.get(), /*nonblocking=*/true));
      if (!conn) continue;
      // Only this user's launches may raise the window.
      if (peer_user(conn.get()) != ::getuid()) continue;
      peers.push_back({std::move(conn), {}, Clock::now() + kPeerDeadline});
    }
  }
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (!listener_) return;
  char wake = 1;
  [[maybe_unused]] auto n = ::write(listener_->wake_write.get(), &wake, 1);
  if (listener_->thread.joinable()) listener_->thread.join();
  ::unlink(listener_->path.c_str());
}

}  // namespace qv
