// Reading the kernel's sock_diag answers: built answers for every shape and fault, and a live
// dump of a loopback connection taken without privileges.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include <chrono>
#include <cstring>
#include <optional>

#include "linux/sock_diag.hpp"

namespace {

namespace sd = qv::sock_diag;
using Bytes = std::vector<std::byte>;
using Status = sd::Chunk::Status;

// Copies the first `size` bytes of the value as they lie in memory, so T has to be a plain kernel
// or integer type. A smaller `size` cuts the end off a struct; one above sizeof(T) would read past
// the value.
template <typename T>
void append(Bytes& out, const T& value, std::size_t size = sizeof(T)) {
  const auto* p = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), p, p + size);
}
// Padding is counted from the start of the buffer, so it lines up with netlink's 4-byte steps only
// when the buffer itself starts at a message or payload boundary. Five bytes become eight; eight
// stay eight.
void pad(Bytes& out, std::size_t alignment = 4) {
  while (out.size() % alignment) out.push_back(std::byte{0});
}

// ---- building answers as the kernel writes them ----

struct Attribute {
  std::uint16_t type;
  Bytes data;
};

// `size` cuts the struct from its end, which is how a kernel with a shorter tcp_info would answer.
// Fields beyond the cut are absent from the data, not zero.
Attribute tcp_info_attr(std::uint64_t received, std::uint64_t acked, std::size_t size = sizeof(tcp_info)) {
  tcp_info info{};
  info.tcpi_state = 1;  // established
  info.tcpi_bytes_received = received;
  info.tcpi_bytes_acked = acked;
  Bytes data;
  append(data, info, size);
  return {INET_DIAG_INFO, data};
}

// Builds the payload of one socket's message: the fixed record, then each attribute behind its own
// header, every part padded to four bytes. Ports are passed in host order.
Bytes diag_socket(std::uint8_t family, std::uint32_t inode, const char* local, std::uint16_t lport,
                  const char* remote, std::uint16_t rport, std::vector<Attribute> attrs) {
  // Zeroed because inet_pton writes only four bytes of each address field for AF_INET; the other
  // twelve stay zero.
  inet_diag_msg msg{};
  msg.idiag_family = family;
  msg.idiag_state = 1;
  msg.idiag_inode = inode;
  msg.id.idiag_sport = htons(lport);
  msg.id.idiag_dport = htons(rport);
  ::inet_pton(family, local, msg.id.idiag_src);
  ::inet_pton(family, remote, msg.id.idiag_dst);
  Bytes out;
  append(out, msg);
  pad(out);
  for (const auto& a : attrs) {
    // The length in the header counts the header and the data but not the padding after them: one
    // byte of data gives a length of 5 and takes up 8 bytes. A reader has to round up to find the
    // next attribute.
    rtattr header{static_cast<unsigned short>(RTA_LENGTH(a.data.size())), a.type};
    append(out, header);
    out.insert(out.end(), a.data.begin(), a.data.end());
    pad(out);
  }
  return out;
}

// Appends to the datagram, so several calls make one datagram with several messages, as a dump
// delivers them. `seq` ties a message to the request it answers.
void message(Bytes& datagram, std::uint16_t type, std::uint32_t seq, const Bytes& payload) {
  nlmsghdr h{};
  // Again without the trailing padding: an int payload gives 16 + 4 = 20.
  h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
  h.nlmsg_type = type;
  h.nlmsg_flags = NLM_F_MULTI;
  h.nlmsg_seq = seq;
  append(datagram, h);
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  pad(datagram);
}

// The payload of NLMSG_DONE: zero for a dump that ended well, a negative errno for one that broke
// off.
Bytes int_payload(int value) {
  Bytes b;
  append(b, value);
  return b;
}
// An NLMSG_ERROR record is the error followed by the header of the refused request, left zero
// here. That makes it longer than a bare int, which the "error without its record" case relies on.
Bytes error_payload(int error) {
  nlmsgerr e{};
  e.error = error;
  Bytes b;
  append(b, e);
  return b;
}

sd::Endpoint v4(const char* address, std::uint16_t port) {
  sd::Endpoint e;
  e.address[10] = e.address[11] = 0xff;
  ::inet_pton(AF_INET, address, e.address.data() + 12);
  e.port = port;
  return e;
}

// ---- the request ----

TEST(SockDiagRequest, AsksForEveryDataCarryingTcpSocketWithItsInfo) {
  const Bytes bytes = sd::tcp_dump_request(AF_INET6, 7);
  // The request has to be exactly these two structs back to back. Copying the bytes into them
  // avoids reading the structs through a pointer that may not be aligned.
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } m;
  ASSERT_EQ(bytes.size(), sizeof(m));
  std::memcpy(&m, bytes.data(), sizeof(m));
  EXPECT_EQ(m.h.nlmsg_len, sizeof(m));
  EXPECT_EQ(m.h.nlmsg_type, SOCK_DIAG_BY_FAMILY);
  EXPECT_EQ(m.h.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
  EXPECT_EQ(m.h.nlmsg_seq, 7u);
  EXPECT_EQ(m.r.sdiag_family, AF_INET6);
  EXPECT_EQ(m.r.sdiag_protocol, IPPROTO_TCP);
  // Extensions are asked for by bit, counted from attribute 1: INET_DIAG_INFO is 2, so its bit is
  // 1 << 1 = 2.
  EXPECT_EQ(m.r.idiag_ext, 1u << (INET_DIAG_INFO - 1));
  // State numbers as the kernel has them: 1 established, 4 fin-wait-1, 8 close-wait; 6
  // time-wait, 10 listen.
  for (int state : {1, 4, 8}) EXPECT_TRUE(m.r.idiag_states & (1u << state)) << state;
  for (int state : {6, 10}) EXPECT_FALSE(m.r.idiag_states & (1u << state)) << state;
}

// ---- answers ----

TEST(SockDiagAnswer, ReadsSocketsAcrossDatagramsUntilDone) {
  Bytes first;
  message(first, SOCK_DIAG_BY_FAMILY, 3,
          diag_socket(AF_INET, 1111, "127.0.0.1", 50000, "127.0.0.1", 17104, {tcp_info_attr(262144, 517)}));
  message(first, SOCK_DIAG_BY_FAMILY, 2,  // an earlier request's leftover: not ours
          diag_socket(AF_INET, 9999, "10.0.0.1", 1, "10.0.0.2", 2, {tcp_info_attr(5, 5)}));
  // The one-byte attribute comes first, so tcp_info is found only by stepping over its three bytes
  // of padding. 9000000000 does not fit in 32 bits, so a counter narrowed on the way would show up
  // as 410065408.
  message(first, SOCK_DIAG_BY_FAMILY, 3,
          diag_socket(AF_INET6, 2222, "2001:db8::1", 443, "2001:db8::2", 61000,
                      {{INET_DIAG_SHUTDOWN, {std::byte{0}}}, tcp_info_attr(7, 9000000000ull)}));
  // Both calls add to this one vector, so a dump spread over datagrams gathers here until the
  // status is done.
  std::vector<sd::TcpSocket> sockets;
  auto chunk = sd::read_answer(first, 3, sockets);
  EXPECT_EQ(chunk.status, Status::more);

  Bytes last;
  message(last, NLMSG_DONE, 3, int_payload(0));
  chunk = sd::read_answer(last, 3, sockets);
  EXPECT_EQ(chunk.status, Status::done);

  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0].inode, 1111u);
  EXPECT_EQ(sockets[0].bytes_received, 262144u);
  EXPECT_EQ(sockets[0].bytes_acked, 517u);
  EXPECT_EQ(sockets[0].local, v4("127.0.0.1", 50000));
  EXPECT_EQ(sockets[0].remote, v4("127.0.0.1", 17104));
  EXPECT_EQ(sockets[1].inode, 2222u);
  EXPECT_EQ(sockets[1].bytes_received, 7u);
  EXPECT_EQ(sockets[1].bytes_acked, 9000000000u);
  EXPECT_EQ(sockets[1].local.port, 443);
  sd::Endpoint v6;
  ::inet_pton(AF_INET6, "2001:db8::2", v6.address.data());
  v6.port = 61000;
  EXPECT_EQ(sockets[1].remote, v6);
}

TEST(SockDiagAnswer, ASocketWithoutByteCountersIsListedWithZero) {
  Bytes d;
  // tcp_info as kernels before the byte counters wrote it: it ends before tcpi_bytes_acked.
  message(d, SOCK_DIAG_BY_FAMILY, 1,
          diag_socket(AF_INET, 1, "127.0.0.1", 1, "127.0.0.1", 2,
                      {tcp_info_attr(5, 5, offsetof(tcp_info, tcpi_bytes_acked))}));
  // The second socket carries no attributes at all, the other way for the counters to be missing.
  message(d, SOCK_DIAG_BY_FAMILY, 1, diag_socket(AF_INET, 2, "127.0.0.1", 3, "127.0.0.1", 4, {}));
  message(d, NLMSG_DONE, 1, int_payload(0));
  std::vector<sd::TcpSocket> sockets;
  EXPECT_EQ(sd::read_answer(d, 1, sockets).status, Status::done);
  ASSERT_EQ(sockets.size(), 2u);
  for (const auto& s : sockets) {
    EXPECT_EQ(s.bytes_received, 0u) << s.inode;
    EXPECT_EQ(s.bytes_acked, 0u) << s.inode;
  }
}

TEST(SockDiagAnswer, RefusalsAndMalformedAnswersFailTheDump) {
  const Bytes good = diag_socket(AF_INET, 1, "127.0.0.1", 1, "127.0.0.1", 2, {tcp_info_attr(1, 1)});
  // Lets each row of the table build its datagram in place.
  auto with = [](auto build) {
    Bytes d;
    build(d);
    return d;
  };
  struct Case {
    const char* what;
    Bytes datagram;
    // The errno expected, positive: the kernel's -EPERM comes out as EPERM. Values that are no
    // negated errno, such as 5 or INT_MIN (whose negation overflows an int), are expected as
    // EBADMSG, like malformed data.
    int error;
  } cases[] = {
      {"refused", with([](Bytes& d) { message(d, NLMSG_ERROR, 1, error_payload(-EPERM)); }), EPERM},
      {"failed part-way", with([](Bytes& d) { message(d, NLMSG_DONE, 1, int_payload(-EINTR)); }), EINTR},
      {"failed with no errno", with([](Bytes& d) { message(d, NLMSG_DONE, 1, int_payload(INT_MIN)); }),
       EBADMSG},
      {"refused with no errno", with([](Bytes& d) { message(d, NLMSG_ERROR, 1, error_payload(INT_MIN)); }),
       EBADMSG},
      {"refused with a positive value", with([](Bytes& d) { message(d, NLMSG_ERROR, 1, error_payload(5)); }),
       EBADMSG},
      {"error without its record", with([](Bytes& d) { message(d, NLMSG_ERROR, 1, int_payload(-1)); }),
       EBADMSG},
      {"message longer than the datagram", with([&](Bytes& d) {
         message(d, SOCK_DIAG_BY_FAMILY, 1, good);
         // The header still states the full length, which now runs 8 bytes past the end.
         d.resize(d.size() - 8);
       }),
       EBADMSG},
      {"length below a header", with([](Bytes& d) {
         nlmsghdr h{};
         // Below the 16 bytes of the header itself, so it cannot be used to step to a next
         // message.
         h.nlmsg_len = 4;
         h.nlmsg_seq = 1;
         append(d, h);
       }),
       EBADMSG},
      {"bytes left after the last message", with([&](Bytes& d) {
         message(d, SOCK_DIAG_BY_FAMILY, 1, good);
         // The message already ends on a 4-byte boundary, so these three bytes are not its
         // padding, and they are too few for another header.
         d.resize(d.size() + 3);
       }),
       EBADMSG},
      {"socket record cut short",
       with([&](Bytes& d) { message(d, SOCK_DIAG_BY_FAMILY, 1, Bytes(good.begin(), good.begin() + 20)); }),
       EBADMSG},
      {"attribute longer than its message", with([&](Bytes& d) {
         Bytes payload = good;
         rtattr a{400, INET_DIAG_INFO};
         // Overwrites the header of the only attribute, which starts right after the aligned
         // socket record; its data stays as it was.
         std::memcpy(payload.data() + NLMSG_ALIGN(sizeof(inet_diag_msg)), &a, sizeof(a));
         message(d, SOCK_DIAG_BY_FAMILY, 1, payload);
       }),
       EBADMSG},
      {"attribute shorter than its header", with([&](Bytes& d) {
         Bytes payload = good;
         rtattr a{2, INET_DIAG_INFO};
         std::memcpy(payload.data() + NLMSG_ALIGN(sizeof(inet_diag_msg)), &a, sizeof(a));
         message(d, SOCK_DIAG_BY_FAMILY, 1, payload);
       }),
       EBADMSG},
  };
  for (const auto& c : cases) {
    std::vector<sd::TcpSocket> sockets;
    const auto chunk = sd::read_answer(c.datagram, 1, sockets);
    EXPECT_EQ(chunk.status, Status::failed) << c.what;
    EXPECT_EQ(chunk.error, c.error) << c.what;
  }

  // An acknowledgement is no failure; the dump goes on.
  Bytes ack;
  // Error zero is netlink's acknowledgement. The socket behind it in the same datagram must still
  // be read, and without an NLMSG_DONE the status stays at more.
  message(ack, NLMSG_ERROR, 1, error_payload(0));
  message(ack, SOCK_DIAG_BY_FAMILY, 1, good);
  std::vector<sd::TcpSocket> sockets;
  EXPECT_EQ(sd::read_answer(ack, 1, sockets).status, Status::more);
  EXPECT_EQ(sockets.size(), 1u);
}

// ---- the live kernel ----

struct Connection {
  // -1 marks a descriptor not opened yet. The destructor closes the rest, also when a failed
  // ASSERT leaves the test early.
  int listener = -1, client = -1, server = -1;
  ~Connection() {
    for (int fd : {listener, client, server})
      if (fd >= 0) ::close(fd);
  }
};

// The inode fstat gives for a socket is the number sock_diag reports for it, which is how the test
// finds its own sockets in a dump of the whole system.
std::uint64_t inode_of(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return st.st_ino;
}

// Dumps in a child that has dropped root, when the test runs as root: the source needs none.
qv::Result<std::vector<sd::TcpSocket>> dump_unprivileged() {
  if (::geteuid() != 0) return sd::dump_tcp_sockets();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return qv::fail(qv::Errc::system, "pipe");
  const pid_t child = ::fork();
  // The child leaves through _exit on every path, so it never returns into the test runner or runs
  // its exit handlers.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Groups and gid go first: once the uid is dropped, the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const auto sockets = sd::dump_tcp_sockets();
    // All ones stands for a failed dump, so that it differs from a dump that found no sockets (0).
    // The sockets follow as raw bytes, which works because the forked child shares the parent's
    // struct layout.
    const std::uint64_t count = sockets ? sockets->size() : ~0ull;
    (void)!::write(pipe_fds[1], &count, sizeof(count));
    if (sockets)
      for (const auto& s : *sockets) (void)!::write(pipe_fds[1], &s, sizeof(s));
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // With the parent's write end closed, a child that ends early is seen as end of file instead of
  // a read that blocks forever.
  std::vector<sd::TcpSocket> sockets;
  std::string error;
  std::uint64_t count = 0;
  if (::read(pipe_fds[0], &count, sizeof(count)) != sizeof(count) || count == ~0ull) {
    error = "the unprivileged dump failed";
  } else {
    sockets.resize(count);
    std::size_t want = count * sizeof(sd::TcpSocket), got = 0;
    auto* p = reinterpret_cast<char*>(sockets.data());
    // A pipe may hand over a large answer in pieces, so one read is not enough.
    while (got < want) {
      const ssize_t n = ::read(pipe_fds[0], p + got, want - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < want) error = "short answer from the unprivileged dump";
  }
  ::close(pipe_fds[0]);
  // Waited for only after reading: a child with more to write than the pipe holds would block, and
  // waiting first would hang both.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!error.empty()) return qv::fail(qv::Errc::system, error);
  return sockets;
}

TEST(SockDiagLive, CountsTheBytesOfALoopbackConnectionWithoutPrivileges) {
  Connection c;
  c.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(c.listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(c.listener, 1), 0);
  // Bound with port 0, the listener got a free port from the kernel; this reads it back for the
  // connect and the last check.
  ASSERT_EQ(::getsockname(c.listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  c.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(c.client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  c.server = ::accept4(c.listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(c.server, 0);

  constexpr std::size_t kSent = 300000;
  std::vector<char> data(kSent, 'x');
  std::size_t written = 0, read = 0;
  // One thread plays both ends, so neither call may block: a blocking send could fill the socket
  // buffers with nobody left to read them.
  while (read < kSent) {
    if (written < kSent) {
      const ssize_t n = ::send(c.server, data.data() + written, kSent - written, MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    const ssize_t n = ::recv(c.client, data.data(), kSent, MSG_DONTWAIT);
    if (n > 0) read += static_cast<std::size_t>(n);
  }

  // Every byte has arrived; the sender's count of acknowledged bytes follows the acks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<sd::TcpSocket> client, server;
  do {
    const auto sockets = dump_unprivileged();
    ASSERT_TRUE(sockets) << sockets.error().message;
    // Cleared each round, so a socket missing from this dump is not hidden by the one before.
    client.reset();
    server.reset();
    for (const auto& s : *sockets) {
      if (s.inode == inode_of(c.client)) client = s;
      if (s.inode == inode_of(c.server)) server = s;
    }
    ASSERT_TRUE(client && server);
  } while (server->bytes_acked < kSent && std::chrono::steady_clock::now() < deadline);

  EXPECT_EQ(client->bytes_received, kSent);
  EXPECT_GE(server->bytes_acked, kSent);
  // So 300000 or 300001 acknowledged bytes are both right.
  EXPECT_LE(server->bytes_acked, kSent + 1);  // the handshake may count as one
  EXPECT_EQ(client->remote, server->local);
  EXPECT_EQ(server->remote, client->local);
  EXPECT_EQ(client->remote.port, ntohs(address.sin_port));
}

}  // namespace
