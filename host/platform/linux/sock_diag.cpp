#include "linux/sock_diag.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "qv/fd.hpp"

namespace qv::sock_diag {

namespace {

template <typename T>
T load(std::span<const std::byte> bytes, std::size_t offset = 0) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The kernel's TCP state numbers (net/tcp_states.h, not among the exported headers).
enum TcpState : unsigned {
  kEstablished = 1,
  kSynSent,
  kSynRecv,
  kFinWait1,
  kFinWait2,
  kTimeWait,
  kClose,
  kCloseWait,
  kLastAck,
  kListen,
  kClosing
};
// States whose sockets can carry data and belong to a process (TIME_WAIT and request
// sockets belong to none; a listener moves no bytes itself).
constexpr std::uint32_t kDataStates = (1u << kEstablished) | (1u << kSynSent) | (1u << kFinWait1) |
                                      (1u << kFinWait2) | (1u << kClose) | (1u << kCloseWait) |
                                      (1u << kLastAck) | (1u << kClosing);

Endpoint endpoint(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
  Endpoint e;
  e.port = ntohs(port);
  if (family == AF_INET) {
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, &address[0], 4);
  } else {
    std::memcpy(e.address.data(), address, 16);
  }
  return e;
}

constexpr std::size_t kAcked = offsetof(tcp_info, tcpi_bytes_acked);
constexpr std::size_t kReceived = offsetof(tcp_info, tcpi_bytes_received);

// One SOCK_DIAG_BY_FAMILY message: the socket and its attributes. False when malformed.
bool read_socket(std::span<const std::byte> payload, std::vector<TcpSocket>& out) {
  if (payload.size() < sizeof(inet_diag_msg)) return false;
  const auto msg = load<inet_diag_msg>(payload);
  TcpSocket socket;
  socket.inode = msg.idiag_inode;
  socket.local = endpoint(msg.idiag_family, msg.id.idiag_src, msg.id.idiag_sport);
  socket.remote = endpoint(msg.idiag_family, msg.id.idiag_dst, msg.id.idiag_dport);

  std::size_t offset = NLMSG_ALIGN(sizeof(inet_diag_msg));
  while (offset + sizeof(rtattr) <= payload.size()) {
    const auto attr = load<rtattr>(payload, offset);
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > payload.size() - offset) return false;
    if (attr.rta_type == INET_DIAG_INFO) {
      const auto info = payload.subspan(offset + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
      if (info.size() >= kReceived + sizeof(std::uint64_t) && info.size() >= kAcked + sizeof(std::uint64_t)) {
        socket.bytes_acked = load<std::uint64_t>(info, kAcked);
        socket.bytes_received = load<std::uint64_t>(info, kReceived);
      }
    }
    offset += RTA_ALIGN(attr.rta_len);
  }
  out.push_back(socket);
  return true;
}

using Clock = std::chrono::steady_clock;

// The kernel reports failures as negated errno values, 1 to 4095; anything else is no errno.
bool is_errno(long value) { return value >= 1 && value <= 4095; }

// Sends one dump request and reads its whole answer by `deadline`. Returns 0 or an errno
// value (ETIMEDOUT when the answer is not whole by then).
int dump_family(int fd, int family, std::uint32_t sequence, Clock::time_point deadline,
                std::vector<TcpSocket>& out) {
  const auto request = tcp_dump_request(family, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;

  // A dump datagram is at most 32 KiB; MSG_TRUNC reports a larger one rather than cutting it.
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    timeval wait{static_cast<time_t>(left.count() / 1'000'000),
                 static_cast<suseconds_t>(left.count() % 1'000'000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
    }
    if (static_cast<std::size_t>(n) > buffer.size()) return EMSGSIZE;
    const auto chunk = read_answer(std::span(buffer).first(static_cast<std::size_t>(n)), sequence, out);
    if (chunk.status == Chunk::Status::failed) return chunk.error;
    if (chunk.status == Chunk::Status::done) return 0;
  }
}

}  // namespace

std::vector<std::byte> tcp_dump_request(int family, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  message.request.idiag_states = kDataStates;
  std::vector<std::byte> bytes(sizeof(message));
  std::memcpy(bytes.data(), &message, sizeof(message));
  return bytes;
}

Chunk read_answer(std::span<const std::byte> datagram, std::uint32_t sequence, std::vector<TcpSocket>& out) {
  const auto malformed = Chunk{Chunk::Status::failed, EBADMSG};
  std::size_t offset = 0;
  while (offset < datagram.size()) {
    if (datagram.size() - offset < sizeof(nlmsghdr)) return malformed;
    const auto header = load<nlmsghdr>(datagram, offset);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size() - offset) return malformed;
    const auto payload = datagram.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    offset += NLMSG_ALIGN(header.nlmsg_len);
    if (header.nlmsg_seq != sequence) continue;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        // A dump that failed part-way ends with the negative errno here.
        if (payload.size() >= sizeof(int) && load<int>(payload) < 0) {
          if (!is_errno(-static_cast<long>(load<int>(payload)))) return malformed;
          return {Chunk::Status::failed, -load<int>(payload)};
        }
        return {Chunk::Status::done, 0};
      case NLMSG_ERROR: {
        if (payload.size() < sizeof(nlmsgerr)) return malformed;
        const int error = load<nlmsgerr>(payload).error;
        if (error == 0) break;  // an acknowledgement
        if (!is_errno(-static_cast<long>(error))) return malformed;
        return {Chunk::Status::failed, -error};
      }
      case SOCK_DIAG_BY_FAMILY:
        if (!read_socket(payload, out)) return malformed;
        break;
      default: break;
    }
  }
  return {Chunk::Status::more, 0};
}

Result<std::vector<TcpSocket>> dump_tcp_sockets() {
  std::vector<TcpSocket> sockets;
  Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return fail(Errc::system, std::strerror(errno));
  // The kernel answers at once; this only bounds a wait that should never happen (the whole
  // dump, however many datagrams it takes).
  const auto deadline = Clock::now() + kDumpDeadline;
  if (int e = dump_family(fd.get(), AF_INET, 1, deadline, sockets); e != 0)
    return fail(Errc::system, std::strerror(e));
  // A system without IPv6 has no sockets of that family to list.
  if (int e = dump_family(fd.get(), AF_INET6, 2, deadline, sockets);
      e != 0 && e != ENOENT && e != EAFNOSUPPORT)
    return fail(Errc::system, std::strerror(e));
  return sockets;
}

}  // namespace qv::sock_diag
