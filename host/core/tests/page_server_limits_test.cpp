// The page server facing clients that misbehave: slow or endless heads, huge
// heads, pipelined requests, another program on one of the loopback addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http_request_head.hpp"
#include "qv/fd.hpp"
#include "qv/page_server.hpp"

namespace {

using namespace std::chrono_literals;

// Creating an IPv6 socket can succeed where ::1 is not configured, so the address is also bound.
// The port stays zero, which lets the kernel pick a free one.
bool have_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Connects to the loopback address of the given family. The caller owns the returned descriptor;
// -1 means the connection was not made.
int connect_to(int family, std::uint16_t port) {
  int fd = qv::socket_cloexec(family, SOCK_STREAM, 0);
  // Large enough and suitably aligned for either address type; len then tells connect() which of
  // the two was filled in.
  sockaddr_storage s{};
  socklen_t len;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&s), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One send may take just part of the data, so the rest is offered again until nothing is left.
// False means that the connection no longer takes data, which some tests below expect.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = qv::send_nosignal(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the server sends until it closes (or a generous wait runs out).
std::string read_until_closed(int fd) {
  std::string all;
  char buf[65536];
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    // Waiting in slices of 100 ms brings the loop back to its deadline even when the server sends
    // nothing.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly end and a negative value an error such as a reset. Either way the bytes
    // received so far are returned.
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

// Memory of this process in KiB, which includes the server because it runs inside the test. On
// Linux it is the current figure, or -1 if the line is not found.
long resident_kib() {
#if defined(__linux__)
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
#else
  // Elsewhere only the peak is known: growth past it still shows.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
  return usage.ru_maxrss / 1024;  // bytes there
#else
  return usage.ru_maxrss;
#endif
#endif
}

// The answers in `stream`, in order: status and Content-Type of each.
std::vector<std::pair<int, std::string>> answers(std::string_view stream, bool head_only_last = false) {
  // Walks the stream one answer at a time: find the blank line, read status, type and length from
  // the head, then drop head and body. An incomplete head at the end is ignored.
  std::vector<std::pair<int, std::string>> out;
  while (!stream.empty()) {
    auto end = stream.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    std::string_view head = stream.substr(0, end);
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at offset 9.
    int status = std::stoi(std::string(head.substr(9, 3)));
    std::string type;
    std::size_t length = 0;
    // 14 is the length of "Content-Type: ". If this is the last header, no line end follows within
    // head; find() then gives npos, the count becomes huge, and substr() stops at the end of head.
    if (auto p = head.find("Content-Type: "); p != std::string_view::npos)
      type = head.substr(p + 14, head.find("\r\n", p) - p - 14);
    if (auto p = head.find("Content-Length: "); p != std::string_view::npos)
      length = std::stoul(std::string(head.substr(p + 16, head.find("\r\n", p) - p - 16)));
    out.emplace_back(status, type);
    // An answer to HEAD states a Content-Length but brings no body. It is recognised by nothing
    // following its head, which is why it must be the last one in the stream.
    const bool no_body = head_only_last && stream.size() == end + 4;
    // The minimum keeps a body that was cut short from taking away more than the stream still
    // holds. The 4 is the blank line that ends the head.
    stream.remove_prefix(end + 4 + (no_body ? 0 : std::min(length, stream.size() - end - 4)));
  }
  return out;
}

// Gives each test its own server on a free IPv4 loopback port. A test calls start() itself, so
// that it can choose the timeouts, and opens raw connections through connect(), which stay open
// until TearDown.
class PageServerLimits : public ::testing::Test {
 protected:
  void start(qv::PageServerOptions options = {}) {
    // Host and port are overwritten whatever the test passed, so just the other options count.
    // Port 0 lets the system choose, and server_.port() gives the result.
    options.host = "127.0.0.1";
    options.port = 0;
    ASSERT_TRUE(server_.start(options));
  }
  void TearDown() override {
    // The clients are closed before the server stops, so that it is not stopped with these
    // connections still held open from the test's side.
    for (int fd : open_) ::close(fd);
    server_.stop();
  }
  // The server compares the port in the Host header as well as the name, so this line can be built
  // only after start().
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"; }
  int connect() {
    int fd = connect_to(AF_INET, server_.port());
    // From here on TearDown owns the descriptor; a test that closed it too would close the number
    // twice.
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  // Shows that the server still works after the misuse before it. A fresh connection is made, and
  // the page must begin to arrive within the read timeout of 20 seconds.
  void expect_a_normal_client_is_answered() {
    httplib::Client client("127.0.0.1", server_.port());
    client.set_read_timeout(20, 0);
    auto res = client.Get("/");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }

  qv::PageServer server_{qv::embedded_assets()};
  std::vector<int> open_;
};

TEST(PageServerAddresses, LocalhostMeansBothLoopbackAddresses) {
  qv::PageServer server(qv::embedded_assets());
  ASSERT_TRUE(server.start({.host = "localhost", .port = 0}));
  std::vector<std::string> expected{"127.0.0.1"};
  if (have_ipv6_loopback()) expected.push_back("::1");
  // The comparison includes the order: the IPv4 address comes first.
  EXPECT_EQ(server.addresses(), expected);
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !have_ipv6_loopback()) continue;
    int fd = connect_to(family, server.port());
    ASSERT_GE(fd, 0) << family;
    // "Connection: close" makes the server end the connection after its answer; otherwise
    // read_until_closed would wait for more.
    ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                                 "\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(read_until_closed(fd).starts_with("HTTP/1.1 200 OK\r\n")) << family;
    ::close(fd);
  }
}

TEST(PageServerAddresses, AnotherProgramOnTheIpv6LoopbackStopsTheStart) {
  if (!have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 on this machine";
  // Someone listens on [::1]:port only; 127.0.0.1:port is free.
  int squatter = ::socket(AF_INET6, SOCK_STREAM, 0);
  // IPV6_V6ONLY keeps this socket off the IPv4 side of the port, so that a conflict can come from
  // ::1 alone.
  int yes = 1;
  ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);
  // The socket was bound with port 0; getsockname() writes the port the kernel chose back into the
  // address.
  socklen_t len = sizeof a;
  ::getsockname(squatter, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t port = ntohs(a.sin6_port);

  qv::PageServer server(qv::embedded_assets());
  // "localhost" stands for both addresses, so one that is taken must fail the whole start.
  const auto started = server.start({.host = "localhost", .port = port});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (qv::Error{qv::Errc::system, "Unable to spawn server: Address already in use"}));
  // Not half started: nothing of ours listens on the IPv4 address either.
  EXPECT_EQ(connect_to(AF_INET, port), -1);
  ::close(squatter);
}

TEST_F(PageServerLimits, SlowClientsDoNotKeepOthersFromTheirPage) {
  start();
  // Clients that stop in the middle of their request line or head, or never
  // start it, hold no worker: any number of them leave the next client served.
  const std::vector<std::string> partial = {"", "G", "GET / HTTP/1.1\r\nHost: x\r\n",
                                            "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"};
  // Connections from earlier rounds stay open, so the last round is served beside 1 + 16 + 64 = 81
  // unfinished clients.
  for (int count : {1, 16, 64}) {
    for (int i = 0; i < count; ++i) {
      int fd = connect();
      ASSERT_GE(fd, 0);
      // The index runs through the four beginnings in turn: with 16 clients each is used four
      // times. The empty one sends nothing, and send_all then succeeds at once.
      ASSERT_TRUE(send_all(fd, partial[static_cast<std::size_t>(i) % partial.size()]));
    }
    expect_a_normal_client_is_answered();
  }
}

TEST_F(PageServerLimits, AHeadThatNeverEndsIsCutOffByItsDeadlineNotPerRead) {
  start({.request_timeout_seconds = 1});
  // One byte of header at a time, each long before any per-read timeout would
  // fire: the deadline for the whole head ends the connection all the same.
  int fd = connect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\nX-Slow: "));
  std::size_t sent = 0;
  bool closed = false;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // Each turn sends one byte and waits up to 50 ms, about 20 bytes a second. With a deadline of
  // one second the head is thus far below 16 KiB when it is cut off.
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    if (!send_all(fd, "a")) break;  // the server has gone
    ++sent;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char c;
      // Readable with nothing to read means the connection has ended. A real byte would be an
      // answer to an unfinished request, which the assertion rejects.
      closed = ::recv(fd, &c, 1, 0) <= 0;
      ASSERT_TRUE(closed) << "the server answered a request it never received whole";
    }
  }
  EXPECT_LT(sent, 16u * 1024) << "cut off by the size cap, not by the deadline";
  EXPECT_LT(std::chrono::steady_clock::now(), give_up) << "never cut off";
  expect_a_normal_client_is_answered();
}

TEST_F(PageServerLimits, OversizedHeadsAreRefusedAndClosed) {
  start();
  // 20 KiB of headers, complete: 431 and the end of the connection.
  int fd = connect();
  ASSERT_GE(fd, 0);
  std::string big = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i)
    big += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  // The last line end completes the head, so it is refused for its size and not for being
  // unfinished.
  ASSERT_TRUE(send_all(fd, big + "\r\n"));
  const std::string reply = read_until_closed(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << reply.substr(0, 40);
  // Also searched beyond the first answer: the page must not follow the refusal.
  EXPECT_EQ(reply.find("200 OK"), std::string::npos);
}

TEST_F(PageServerLimits, AHeaderFloodIsCutOffWithoutTheServerKeepingIt) {
  start();
  // Measured after start(), so that what the server needs for itself is not counted as growth.
  const long before = resident_kib();
  // 64 MiB of header lines from one chunk sent again and again.
  int fd = connect();
  ASSERT_GE(fd, 0);
  // Each line is 9 + 100 + 2 = 111 bytes, so the chunk ends up with 591 lines and 65601 bytes. It
  // holds whole lines, and repeating it continues a well-formed head.
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += "X-Flood: " + std::string(100, 'f') + "\r\n";
  std::thread reader;
  std::string reply;
  // The answer is read while the flood is still being sent, because a reset after the server
  // closes could discard an answer not yet read.
  reader = std::thread([&] { reply = read_until_closed(fd); });
  // A failed send means the server has already closed, and the loop below then stops at once.
  bool refused_early = !send_all(fd, "GET / HTTP/1.1\r\n");
  for (std::size_t sent = 0; !refused_early && sent < (64u << 20); sent += chunk.size())
    refused_early = !send_all(fd, chunk);
  ::shutdown(fd, SHUT_WR);
  // The thread writes to reply, so it must be joined before reply is looked at.
  reader.join();
  // Answered 431, or cut off while still sending; never served.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ") || (refused_early && reply.empty())) << reply.substr(0, 40);
  // The difference is in KiB, so the limit is 32 MiB, half of what is sent. A server that kept the
  // whole flood would exceed it.
  EXPECT_LT(resident_kib() - before, 32 * 1024);
  expect_a_normal_client_is_answered();
}

TEST_F(PageServerLimits, PipelinedRequestsAreAnsweredInOrder) {
  start();
  int fd = connect();
  ASSERT_GE(fd, 0);
  // The script's name is taken from the build directory, so the test does not depend on it. Which
  // script is picked does not matter.
  std::string script;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QV_UI_DIST) / "assets"))
    if (entry.path().extension() == ".js") script = "/assets/" + entry.path().filename().string();
  ASSERT_FALSE(script.empty());
  // Six requests in one write. The second carries a body that must be skipped by its
  // Content-Length, or "hello" would run into the next request line. The fifth asks to close, so
  // the sixth must get no answer.
  const std::string requests =
      "GET /index.html HTTP/1.1\r\n" + host() + "\r\n" + "GET /no-such-file.js HTTP/1.1\r\n" + host() +
      "Content-Length: 5\r\n\r\nhello" + "GET " + script + " HTTP/1.1\r\n" + host() + "\r\n" +
      "GET /favicon.svg HTTP/1.1\r\n" + host() + "\r\n" + "HEAD / HTTP/1.1\r\n" + host() +
      "Connection: close\r\n\r\n" + "GET /never-answered HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(send_all(fd, requests));
  const std::string reply = read_until_closed(fd);
  const auto got = answers(reply, /*head_only_last=*/true);
  // The second entry is the missing .js file: it is answered with the index page, hence text/html
  // and not a script type.
  const std::vector<std::pair<int, std::string>> expected = {{200, "text/html"},
                                                             {200, "text/html"},
                                                             {200, "text/javascript"},
                                                             {200, "image/svg+xml"},
                                                             {200, "text/html"}};
  EXPECT_EQ(got, expected);
}

TEST_F(PageServerLimits, AnswersOnlyItsOwnNamesAndOnlyGetAndHead) {
  start();
  const std::string port = std::to_string(server_.port());
  // The host is checked before the method: POST to a foreign name gives 421, while POST to
  // localhost gives 405. Names match in either case, and the port must be present and exact.
  struct Row {
    std::string method, host;
    int status;
  } rows[] = {
      {"GET", "localhost:" + port, 200},
      {"HEAD", "LocalHost:" + port, 200},
      {"GET", "127.0.0.1:" + port, 200},
      {"GET", "[::1]:" + port, 200},
      {"GET", "evil.example:" + port, 421},  // a name that resolves to loopback: DNS rebinding
      {"GET", "localhost", 421},
      {"GET", "localhost:1", 421},
      {"GET", "127.0.0.1:" + port + ".evil.example", 421},
      {"GET", "", 421},
      {"POST", "localhost:" + port, 405},
      {"OPTIONS", "localhost:" + port, 405},
      {"POST", "evil.example", 421},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.host);
    int fd = connect();
    ASSERT_GE(fd, 0);
    // An empty host in the table means that no Host header is sent, not one with an empty value.
    const std::string head = row.host.empty() ? "" : "Host: " + row.host + "\r\n";
    ASSERT_TRUE(send_all(fd, row.method + " / HTTP/1.1\r\n" + head + "Content-Length: 2\r\n\r\nab"));
    ::shutdown(fd, SHUT_WR);  // all it says: the refusal need not wait for more
    const std::string reply = read_until_closed(fd);
    // "HTTP/1.1 " and three digits make 12 characters, the least that the status can be read from.
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(std::stoi(reply.substr(9, 3)), row.status);
  }
  // No head at all in a second request: the first is answered, the second refused.
  int fd = connect();
  ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\n" + host() + "\r\nGET / HTTP/1.1\r\n\r\n"));
  // The first request has a proper Host and leaves the connection open, so the second is judged on
  // its own and refused for having none.
  const auto got = answers(read_until_closed(fd));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 200);
  EXPECT_EQ(got[1].first, 421);
}

TEST_F(PageServerLimits, AReaderTooSlowForTheWholeAnswerIsCutOffAtItsDeadline) {
  // The answer deadline is shorter than the timeout for a single write. A client that keeps
  // reading a little never reaches the latter, so the cut-off has to come from the former.
  start({.io_timeout_seconds = 3, .answer_timeout_seconds = 1});
  // The largest script of the build, asked for until the answers come to 4 MiB.
  std::string script;
  std::uintmax_t script_size = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QV_UI_DIST) / "assets"))
    if (entry.path().extension() == ".js" && entry.file_size() > script_size) {
      script = "/assets/" + entry.path().filename().string();
      script_size = entry.file_size();
    }
  ASSERT_GT(script_size, 0u);
  // The division rounds down, so one more is added to pass 4 MiB. A script of 300 KiB gives 13 + 1
  // = 14 requests, or 4,300,800 bytes.
  const std::uintmax_t count = (4u << 20) / script_size + 1;
  // A small receive window and many answers asked for: the server can only
  // write as fast as the client reads, which is a trickle that never stalls
  // for as long as the write timeout.
  int fd = qv::socket_cloexec(AF_INET, SOCK_STREAM, 0);
  // Set before connect(), because the window offered to the server is settled while the connection
  // is being set up.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  open_.push_back(fd);
  std::string requests;
  for (std::uintmax_t i = 0; i < count; ++i) requests += "GET " + script + " HTTP/1.1\r\n" + host() + "\r\n";
  ASSERT_TRUE(send_all(fd, requests));
  std::size_t got = 0;
  bool closed = false;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  // With 512 bytes every 20 ms, 4 MiB would take about 164 seconds. The loop gives up after 120,
  // so a connection that closes in time was not simply read to its end.
  char buf[512];
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    closed = n <= 0;  // the end, or a reset: cut off either way
    if (n > 0) got += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(20ms);  // the trickle: at most 25 KiB/s
  }
  EXPECT_TRUE(closed) << "never cut off";
  // got counts the heads too, and must still be less than the bodies alone.
  EXPECT_LT(got, count * script_size)
      << "read everything: the trickle was not slow enough to show the deadline";
  expect_a_normal_client_is_answered();
}

// Status 0 means that the head was accepted. For the refused rows keep_alive is not compared, so
// the value in the table has no effect there.
TEST(RequestHead, RefusesWhatItCannotAnswer) {
  struct Row {
    const char* head;
    int status;
    bool keep_alive;
  };
  // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes unless told to keep it,
  // and "Close" counts in either case within a list. Bare line feeds are accepted as line ends.
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", 0, false},
      {"GET / HTTP/1.0\r\n\r\n", 0, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, true},
      {"GET / HTTP/1.1\n\n", 0, true},
      {"GET /\r\n\r\n", 400, true},
      {"GET  / HTTP/1.1\r\n\r\n", 400, true},
      {"GET / HTTP/2.0\r\n\r\n", 505, true},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400, true},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, true},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, true},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400, true},
  };
  for (const auto& row : rows) {
    qv::RequestHead head;
    std::string_view text = row.head;
    // find_head_end gives the offset just past the blank line. These texts have nothing after it,
    // so that is their full size.
    ASSERT_EQ(qv::find_head_end(text), text.size()) << row.head;
    EXPECT_EQ(qv::parse_request_head(text, head), row.status) << row.head;
    if (row.status == 0) EXPECT_EQ(head.keep_alive, row.keep_alive) << row.head;
  }
  // Without the blank line there is no head yet, and the result is empty instead of an offset.
  EXPECT_EQ(qv::find_head_end("GET / HTTP/1.1\r\nHost: x\r\n"), std::nullopt);
}

}  // namespace
