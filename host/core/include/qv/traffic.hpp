#pragma once
// The host's traffic command: byte counters of the application's processes, from a source
// the platform provides (Linux: the kernel's socket counters; macOS: the system tool `nettop`).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/dispatcher.hpp"
#include "qv/result.hpp"

namespace qv {

struct NetworkStats {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::string process_name;  // "name.pid", e.g. "quorvista.4242"

  bool operator==(const NetworkStats&) const = default;
};

// {"bytes_in":..,"bytes_out":..,"process_name":..} in this key order.
nlohmann::ordered_json to_json(const NetworkStats& stats);

// One answer of a traffic source: the records, or why there are none (the error reaches the
// page unchanged).
using TrafficAnswer = Result<std::vector<NetworkStats>>;

// A platform's source of the counters: one sample per call, taken on the calling thread.
class TrafficSource {
 public:
  virtual ~TrafficSource() = default;
  // The application's processes that have traffic.
  virtual TrafficAnswer all_stats() = 0;
};

// get_all_network_stats, answered from `source` on the calling thread. Its arguments are ignored.
CommandHandler traffic_command(std::shared_ptr<TrafficSource> source);

// The same command, sampled on a thread of its own so that a slow sample never holds the
// caller (the UI thread): one sample at a time; a call while one runs is answered at once with
// the last figures (before there are any, when the running sample ends).
CommandHandler background_traffic_command(std::shared_ptr<TrafficSource> source);

}  // namespace qv
