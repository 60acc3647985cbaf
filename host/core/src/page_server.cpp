// The page server: one thread, one poll loop over the listening sockets and
// every connection. A connection costs a few buffers and no thread, so clients
// that send their requests slowly, or never, hold up nobody; each has a
// deadline for its whole request and a cap on the size of its head.
#include "qv/page_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>

#include "http_request_head.hpp"
#include "qv/fd.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// Answers queue up to this much before the connection's input is left unread
// (pipelined requests wait in the kernel, not in our memory).
constexpr std::size_t kPendingOutputLimit = 1 << 20;

// Every answer decompresses its entry into fresh buffers of a few hundred KB
// (the decoder's ring buffer, the body). With glibc's adaptive defaults these
// land at the top of the heap, which is handed back to the kernel after each
// answer and faulted in again on the next: that tripled the cost of serving the
// page script. Fixed thresholds keep up to a few MB of freed heap for reuse.
// Other allocators have their own policies and no such knobs.
void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
#endif
}

std::string http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string status_line(int status) {
  switch (status) {
    case 100: return "HTTP/1.1 100 Continue\r\n\r\n";
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 400: return "HTTP/1.1 400 Bad Request\r\n";
    case 405: return "HTTP/1.1 405 Method Not Allowed\r\n";
    case 421: return "HTTP/1.1 421 Misdirected Request\r\n";
    case 413: return "HTTP/1.1 413 Payload Too Large\r\n";
    case 431: return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    case 501: return "HTTP/1.1 501 Not Implemented\r\n";
    case 505: return "HTTP/1.1 505 HTTP Version Not Supported\r\n";
    default: return "HTTP/1.1 500 Internal Server Error\r\n";
  }
}

// GET and HEAD get the same answer; HEAD leaves out the body as HTTP asks.
std::string page_answer(const AssetTable& assets, const RequestHead& head, bool keep_alive,
                        const std::string& policy) {
  auto page = resolve_page_request(assets, head.target);
  std::string out = status_line(page ? 200 : 500);
  std::string_view body;
  if (page) {
    out += "Content-Type: " + page->content_type + "\r\nCache-Control: no-cache\r\n";
    if (!policy.empty()) out += "Content-Security-Policy: " + policy + "\r\n";
    body = page->body;
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nDate: " + http_date() + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (head.method != "HEAD") out.append(body);
  return out;
}

std::string refusal(int status) {
  return status_line(status) + (status == 405 ? "Allow: GET, HEAD\r\n" : "") +
         "Content-Length: 0\r\nDate: " + http_date() + "\r\nConnection: close\r\n\r\n";
}

// The build's policy for the pages of `assets`, on one line; empty when it has none.
std::string content_security_policy(const AssetTable& assets) {
  const AssetEntry* entry = assets.find("/content-security-policy");
  if (!entry) return {};
  auto text = decompress_asset(entry->brotli);
  if (!text) return {};
  std::string line;
  for (char c : *text)
    if (c != '\r' && c != '\n') line.push_back(c);
  return line;
}

// Running out of descriptors leaves a waiting connection in the backlog, so the
// listener stays readable: accepting pauses for a while instead of spinning.
constexpr std::chrono::milliseconds kAcceptPauseFirst{50};
constexpr std::chrono::milliseconds kAcceptPauseMost{1000};

// Closing `fd` afterwards resets the connection instead of sending what waits.
void abort_on_close(int fd) {
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  std::string text() const {
    char buf[INET6_ADDRSTRLEN] = "";
    const void* a =
        family() == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
    ::inet_ntop(family(), a, buf, sizeof buf);
    return buf;
  }
  void set_port(std::uint16_t port) {
    if (family() == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
    else
      reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  }
  bool operator==(const Address& o) const {
    return length == o.length && std::memcmp(&storage, &o.storage, length) == 0;
  }
};

Address numeric_address(const char* text) {
  Address a;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(text, nullptr, &hints, &res) == 0 && res) {
    std::memcpy(&a.storage, res->ai_addr, res->ai_addrlen);
    a.length = res->ai_addrlen;
  }
  if (res) ::freeaddrinfo(res);
  return a;
}

// The web view's resolver (GLib) answers "localhost" with both loopback
// addresses whatever the hosts file says, so both are always ours to hold.
std::vector<Address> addresses_for(const std::string& host) {
  std::vector<Address> out;
  auto add = [&out](const Address& a) {
    if (a.length && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  if (host == "localhost") {
    add(numeric_address("127.0.0.1"));
    add(numeric_address("::1"));
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      Address a;
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      a.length = ai->ai_addrlen;
      add(a);
    }
    ::freeaddrinfo(res);
  }
  return out;
}

// A machine without IPv6 cannot hold ::1; that is the only address we may skip.
bool ipv6_absent(const Address& a, int err) {
  return a.family() == AF_INET6 && (err == EADDRNOTAVAIL || err == EAFNOSUPPORT);
}

// A listening socket on `address`, or -1 with errno set.
int listen_on(const Address& address) {
  int fd = socket_cloexec(address.family(), SOCK_STREAM, 0, /*nonblocking=*/true);
  if (fd < 0) return -1;
  // SO_REUSEADDR only: with SO_REUSEPORT a second process could bind the same
  // port and silently share the requests.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (address.family() == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return s.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

struct Connection {
  int fd = -1;
  std::string in;   // received and not yet answered
  std::string out;  // answers not yet sent
  std::size_t sent = 0;
  Clock::time_point request_deadline;  // for the request being received
  Clock::time_point write_deadline;    // while an answer waits to be written
  Clock::time_point answer_deadline;   // for the answers being written, however slowly read
  bool peer_done = false;              // the client sent all it will send
  bool close_after_write = false;      // the last answer said "Connection: close"
  bool draining = false;               // answered and shut for writing: reading to the end
  bool continue_sent = false;          // "100 Continue" for the request being received

  std::size_t pending() const { return out.size() - sent; }
  Clock::time_point deadline() const {
    if (draining) return request_deadline;
    return pending() ? std::min(write_deadline, answer_deadline) : request_deadline;
  }
};

}  // namespace

struct PageServer::Loop {
  const AssetTable& assets;
  PageServerOptions options;
  std::string policy;
  std::uint16_t port = 0;
  Clock::time_point accept_paused_until{};
  std::chrono::milliseconds accept_pause{0};
  std::vector<int> listeners;
  std::list<Connection> connections;
  int wake_read = -1, wake_write = -1;
  std::thread thread;

  Loop(const AssetTable& a, PageServerOptions o)
      : assets(a), options(std::move(o)), policy(content_security_policy(a)) {}
  ~Loop() {
    for (auto& c : connections) ::close(c.fd);
    for (int fd : listeners) ::close(fd);
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  std::chrono::seconds request_timeout() const {
    return std::chrono::seconds(options.request_timeout_seconds);
  }
  std::chrono::seconds io_timeout() const { return std::chrono::seconds(options.io_timeout_seconds); }
  std::chrono::seconds answer_timeout() const { return std::chrono::seconds(options.answer_timeout_seconds); }

  // The start of writing answers on a connection that had none waiting.
  void start_answer(Connection& c) {
    const auto now = Clock::now();
    c.write_deadline = now + io_timeout();
    c.answer_deadline = now + answer_timeout();
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_read, POLLIN, 0});
      auto next = Clock::time_point::max();
      const bool accepting = Clock::now() >= accept_paused_until;
      if (!accepting) next = accept_paused_until;
      // A paused listener is still polled, for nothing (fd -1), to keep the slots in place.
      for (int fd : listeners) fds.push_back({accepting ? fd : -1, POLLIN, 0});
      for (auto& c : connections) {
        short events = 0;
        if (wants_input(c)) events |= POLLIN;
        if (c.pending()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        next = std::min(next, c.deadline());
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(ms + 1, 0, 60'000));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;  // stop()

      // Connections first: those accepted below have no slot in `fds` yet.
      std::size_t i = 1 + listeners.size();
      for (auto it = connections.begin(); it != connections.end(); ++i) {
        const bool alive = (i < fds.size() && fds[i].revents) ? serve(*it, fds[i].revents) : true;
        const bool late = alive && Clock::now() >= it->deadline();
        if (!alive || late) {
          // A client past its deadline is cut off at once: what the kernel
          // still holds for it is dropped, not delivered at its pace.
          if (late) abort_on_close(it->fd);
          ::close(it->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      for (std::size_t l = 0; l < listeners.size(); ++l)
        if (fds[1 + l].revents & POLLIN) accept_all(listeners[l]);
    }
  }

  bool wants_input(const Connection& c) const {
    if (c.draining) return true;
    return !c.peer_done && !c.close_after_write && c.pending() < kPendingOutputLimit;
  }

  void accept_all(int listener) {
    for (;;) {
      int fd = accept_cloexec(listener, /*nonblocking=*/true);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // What waits stays in the backlog until descriptors are free again.
          accept_pause =
              std::min(accept_pause.count() ? accept_pause * 2 : kAcceptPauseFirst, kAcceptPauseMost);
          accept_paused_until = Clock::now() + accept_pause;
        }
        return;
      }
      accept_pause = std::chrono::milliseconds(0);
      if (connections.size() >= options.max_connections) {
        // Make room by dropping the connection nearest to its deadline, the
        // one that has had the longest to say what it wants.
        auto stalest = std::min_element(
            connections.begin(), connections.end(),
            [](const Connection& a, const Connection& b) { return a.deadline() < b.deadline(); });
        ::close(stalest->fd);
        connections.erase(stalest);
      }
      int yes = 1;
      // Head and body go out in one write, but a pipelined run of answers
      // should not wait for the client's acknowledgements either.
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      Connection c;
      c.fd = fd;
      c.request_deadline = Clock::now() + request_timeout();
      connections.push_back(std::move(c));
    }
  }

  // Reads, answers what is complete and writes; false when the connection is done.
  bool serve(Connection& c, short revents) {
    if (revents & POLLNVAL) return false;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!read_input(c)) return false;
    }
    if (!c.draining) answer_complete_requests(c);
    if (!write_output(c)) return false;
    if (!c.draining) answer_complete_requests(c);  // room freed by the write
    if (c.pending()) return true;
    if (c.draining) return !c.peer_done;
    if (c.close_after_write) return start_draining(c);
    // Nothing left to answer and the client has nothing more to ask.
    return !c.peer_done;
  }

  bool read_input(Connection& c) {
    char buf[16 * 1024];
    for (int rounds = 0; rounds < 64; ++rounds) {
      if (!c.draining && !wants_input(c)) return true;
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (!c.draining) c.in.append(buf, static_cast<std::size_t>(n));
        // A head that is not complete within its cap is refused at once: the
        // rest of a flood is never held.
        if (!c.draining && c.in.size() > options.max_head_bytes && !has_complete_head(c.in)) return true;
        continue;
      }
      if (n == 0) {
        c.peer_done = true;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;  // reset by the client
    }
    return true;
  }

  static bool has_complete_head(const std::string& in) { return find_head_end(in).has_value(); }

  void refuse(Connection& c, int status) {
    c.out.erase(0, c.sent);
    c.sent = 0;
    c.out += refusal(status);
    c.in.clear();
    c.in.shrink_to_fit();
    c.close_after_write = true;
    start_answer(c);
  }

  void answer_complete_requests(Connection& c) {
    while (!c.close_after_write && c.pending() < kPendingOutputLimit) {
      // Empty lines before a request line are allowed (some clients end a body with one).
      const auto first = c.in.find_first_not_of("\r\n");
      c.in.erase(0, first == std::string::npos ? c.in.size() : first);
      const auto end = find_head_end(c.in);
      if (!end) {
        if (c.in.size() > options.max_head_bytes) refuse(c, 431);
        return;
      }
      if (*end > options.max_head_bytes) return refuse(c, 431);
      RequestHead head;
      if (int status = parse_request_head(std::string_view(c.in).substr(0, *end), head); status != 0)
        return refuse(c, status);
      if (!head.host || !is_own_host(*head.host, port)) return refuse(c, 421);
      if (head.method != "GET" && head.method != "HEAD") return refuse(c, 405);
      if (head.content_length > options.max_body_bytes) return refuse(c, 413);
      const std::size_t total = *end + head.content_length;
      if (c.in.size() < total) {
        // The client may be waiting for leave to send its body.
        if (head.expects_continue && !c.continue_sent) {
          if (!c.pending()) start_answer(c);
          c.out += status_line(100);
          c.continue_sent = true;
        }
        return;
      }
      if (!c.pending()) {
        c.out.clear();
        c.sent = 0;
        start_answer(c);
      }
      c.out += page_answer(assets, head, head.keep_alive, policy);
      c.in.erase(0, total);
      c.continue_sent = false;
      c.request_deadline = Clock::now() + request_timeout();
      if (!head.keep_alive) {
        c.close_after_write = true;
        c.in.clear();
      }
    }
  }

  bool write_output(Connection& c) {
    while (c.pending()) {
      ssize_t n = send_nosignal(c.fd, c.out.data() + c.sent, c.pending());
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        c.write_deadline = Clock::now() + io_timeout();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;  // the client went away; not an error of ours
    }
    c.out.clear();
    c.out.shrink_to_fit();
    c.sent = 0;
    return true;
  }

  // After a last answer: shut our side and read what the client still sends
  // until it closes too, so the answer is not lost to a reset.
  bool start_draining(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.request_deadline = Clock::now() + io_timeout();
    return !c.peer_done;
  }
};

bool is_own_host(std::string_view host, std::uint16_t port) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
    if (lower == name + suffix) return true;
  return false;
}

PageServer::PageServer(const AssetTable& assets) : assets_(assets) {}

PageServer::~PageServer() { stop(); }

Result<> PageServer::start(const PageServerOptions& options) {
  keep_freed_memory_for_reuse();
  auto loop = std::make_unique<Loop>(assets_, options);
  const std::vector<Address> addresses = addresses_for(options.host);
  int err = addresses.empty() ? EADDRNOTAVAIL : 0;

  // Port 0 (tests): the first address picks the port, the others follow it;
  // another program may hold that port on a later address, so try again.
  for (int attempt = 0; attempt < (options.port == 0 ? 20 : 1) && !addresses.empty(); ++attempt) {
    for (int fd : loop->listeners) ::close(fd);
    loop->listeners.clear();
    addresses_.clear();
    err = 0;
    std::uint16_t port = options.port;
    for (Address a : addresses) {
      a.set_port(port);
      int fd = listen_on(a);
      if (fd < 0) {
        if (ipv6_absent(a, errno)) continue;
        err = errno;
        break;
      }
      if (port == 0) port = bound_port(fd);
      loop->listeners.push_back(fd);
      addresses_.push_back(a.text());
    }
    if (err == 0 && loop->listeners.empty()) err = EADDRNOTAVAIL;
    if (err == 0) {
      port_ = port;
      loop->port = port;
      break;
    }
  }
  auto unable = [](int e) {
    return fail(Errc::system, std::string("Unable to spawn server: ") + std::strerror(e));
  };
  if (err != 0) {
    addresses_.clear();
    return unable(err);
  }

  int pipe_fds[2];
  if (pipe_cloexec(pipe_fds) != 0) return unable(errno);
  loop->wake_read = pipe_fds[0];
  loop->wake_write = pipe_fds[1];
  Loop* l = loop.get();
  loop->thread = std::thread([l] { l->run(); });
  loop_ = std::move(loop);
  return {};
}

void PageServer::stop() {
  if (!loop_) return;
  char wake = 1;
  [[maybe_unused]] auto n = ::write(loop_->wake_write, &wake, 1);
  if (loop_->thread.joinable()) loop_->thread.join();
  loop_.reset();
}

}  // namespace qv
