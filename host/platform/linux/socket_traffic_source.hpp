#pragma once
// The Linux traffic source: the host and every process it started (found as its descendants
// in /proc), the sockets each holds (/proc/<pid>/fd), matched with the kernel's per-socket TCP
// counters (sock_diag), folded into running totals per process. One sample per call, on the
// calling thread; nothing runs between calls.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/sock_diag.hpp"
#include "qv/traffic.hpp"

namespace qv {

// Lists the system's TCP sockets with their counters, or says why it cannot.
using SocketLister = std::function<Result<std::vector<sock_diag::TcpSocket>>()>;

// `proc` and `root` are /proc and the host's pid outside tests.
std::unique_ptr<TrafficSource> make_socket_traffic_source(std::filesystem::path proc, long root,
                                                          SocketLister list_sockets);

}  // namespace qv
