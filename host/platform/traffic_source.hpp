#pragma once
// Where the traffic commands' figures come from on this platform (Linux: the kernel's
// per-socket counters of the host and the processes it started; macOS would be `nettop`,
// qv::make_nettop_source()).
#include <memory>

#include "qv/traffic.hpp"

namespace qv {

std::unique_ptr<TrafficSource> make_traffic_source();

}  // namespace qv
