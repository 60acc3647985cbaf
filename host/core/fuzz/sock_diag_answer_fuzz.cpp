// libFuzzer target: any netlink datagram is read without crashing or reading
// past its end, and every socket listed stands for a whole message of its own.
// The reader is Linux's own (platform/linux/); elsewhere there is nothing to fuzz.
#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linux/sock_diag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes: the sanitizer sees any read past the datagram.
  std::vector<std::byte> datagram(size);
  if (size) std::memcpy(datagram.data(), data, size);
  std::vector<qv::sock_diag::TcpSocket> sockets;
  const auto chunk = qv::sock_diag::read_answer(datagram, 7, sockets);
  if (sockets.size() > size / (NLMSG_HDRLEN + sizeof(inet_diag_msg))) std::abort();
  if (chunk.status == qv::sock_diag::Chunk::Status::failed && chunk.error == 0) std::abort();
  return 0;
}
#endif  // __linux__
