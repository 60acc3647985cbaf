#pragma once
// Where the traffic command's figures come from on this platform (Linux: the kernel's
// per-socket counters of the host and the processes it started; macOS: `nettop`,
// make_nettop_source() in macos/nettop.hpp).
#include <memory>

#include "qv/traffic.hpp"

namespace qv {

std::unique_ptr<TrafficSource> make_traffic_source();

}  // namespace qv
