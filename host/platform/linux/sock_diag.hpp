#pragma once
// The kernel's per-socket TCP counters over sock_diag netlink (what `ss -ti` shows), for an
// unprivileged process: one dump request per address family, answered in one or more
// datagrams of netlink messages. Building the request and reading the answer are pure.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qv/result.hpp"

namespace qv::sock_diag {

// An address and port, IPv4 written as an IPv4-mapped IPv6 address, so that both ends of a
// connection compare equal whichever family each side's socket has.
struct Endpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  auto operator<=>(const Endpoint&) const = default;
};

struct TcpSocket {
  std::uint64_t inode = 0;
  Endpoint local, remote;
  std::uint64_t bytes_received = 0;  // tcp_info tcpi_bytes_received
  std::uint64_t bytes_acked = 0;     // tcp_info tcpi_bytes_acked: sent and acknowledged
};

// The dump request for every TCP socket of `family` (AF_INET or AF_INET6) in a state that can
// carry data (not listening, not TIME_WAIT), with its tcp_info.
std::vector<std::byte> tcp_dump_request(int family, std::uint32_t sequence);

struct Chunk {
  enum class Status { more, done, failed } status = Status::more;
  int error = 0;  // errno value, when failed
};

// Reads one datagram of the answer to the request numbered `sequence`, appending the sockets
// it lists. Messages of other requests are skipped; a truncated or malformed message fails
// the dump (EBADMSG) rather than being half read. A socket whose tcp_info is missing, or too
// short to hold the byte counters (kernels before 4.1), is listed with both counters 0.
Chunk read_answer(std::span<const std::byte> datagram, std::uint32_t sequence, std::vector<TcpSocket>& out);

// How long the whole dump may take before it fails (ETIMEDOUT).
inline constexpr std::chrono::milliseconds kDumpDeadline{2000};

// Every TCP socket of this network namespace, IPv4 and IPv6. On failure the error says why,
// in the system's words (system).
Result<std::vector<TcpSocket>> dump_tcp_sockets();

}  // namespace qv::sock_diag
