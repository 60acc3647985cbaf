#pragma once
// The macOS traffic source: one sample of the system tool `nettop` per call, read from its
// comma-separated output. Plain POSIX, so it is built and tested on every system; only the
// macOS backend makes it the platform's source.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.hpp"
#include "qv/traffic.hpp"

namespace qv {

// ---- reading the tool's output (pure; nettop_output.cpp) ----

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

// ---- running the tool (nettop_traffic_source.cpp) ----

// How long one sample may take. A tool that hangs is ended (with anything it started) after
// this and counts as having printed what it printed by then.
inline constexpr std::chrono::milliseconds kNettopTimeout{5000};

// Runs "nettop" through PATH with `args`; no stdin, output captured, child reaped.
// Its standard output in full, whatever its exit status; when it could not be run,
// "Failed to run nettop: REASON" (system).
Result<std::string> run_nettop(const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = kNettopTimeout);

std::vector<std::string> all_stats_args();

// `nettop` run once per call, keeping nothing between calls.
std::unique_ptr<TrafficSource> make_nettop_source();

}  // namespace qv
