#pragma once
// The host's traffic commands: byte counters of the application's processes, from
// a source the platform provides (on macOS one sample of the system tool `nettop`).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/result.hpp"

namespace qv {

class CommandDispatcher;

struct NetworkStats {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::string process_name;  // as the tool prints it, e.g. "quorvista.4242"

  bool operator==(const NetworkStats&) const = default;
};

// {"bytes_in":..,"bytes_out":..,"process_name":..} in this key order.
nlohmann::ordered_json to_json(const NetworkStats& stats);

// ---- reading the tool's output (pure) ----

// Lines split at "\n"; "\r\n" loses both; a last line without "\n" is kept whole.
std::vector<std::string_view> split_lines(std::string_view text);
// Fields split at every ","; empty fields count.
std::vector<std::string_view> split_fields(std::string_view line);
// Optional single "+", then one or more ASCII digits and nothing else; anything
// else, or a value above 2^64-1, reads as 0.
std::uint64_t parse_counter(std::string_view field);
// True when the process name, lower-cased (full Unicode), contains "quorvista"
// or "com.apple.webki".
bool is_app_process_name(std::string_view name);

// Every data line of an application process with some traffic, in order.
std::vector<NetworkStats> parse_all_stats(std::string_view output);

// ---- running the tool ----

// How long one sample may take. The call blocks the host's event loop, so a tool that
// hangs is ended (with anything it started) after this and counts as having printed
// what it printed by then.
inline constexpr std::chrono::milliseconds kNettopTimeout{5000};

// Runs "nettop" through PATH with `args`; no stdin, output captured, child reaped.
// Its standard output in full, whatever its exit status; when it could not be run,
// "Failed to run nettop: REASON" (system).
Result<std::string> run_nettop(const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = kNettopTimeout);

std::vector<std::string> all_stats_args();

// ---- where the commands' figures come from ----

// One answer of a traffic source: the records, or why there are none (the error's
// message reaches the page unchanged).
using TrafficAnswer = Result<std::vector<NetworkStats>>;

// A platform's source of the counters: one sample per call, taken on the calling thread.
class TrafficSource {
 public:
  virtual ~TrafficSource() = default;
  // The application's processes that have traffic.
  virtual TrafficAnswer all_stats() = 0;
};

// `nettop` run once per call, keeping nothing between calls (the macOS source).
std::unique_ptr<TrafficSource> make_nettop_source();

// Adds get_all_network_stats, answered from `source` on the calling thread.
void add_traffic_commands(CommandDispatcher& dispatcher, std::shared_ptr<TrafficSource> source);

// The same command, sampled on a thread of its own so that a slow sample never holds the
// caller (the UI thread): one sample at a time; a call while one runs is answered at once with
// the last figures (before there are any, when the running sample ends).
void add_background_traffic_commands(CommandDispatcher& dispatcher, std::shared_ptr<TrafficSource> source);

}  // namespace qv
