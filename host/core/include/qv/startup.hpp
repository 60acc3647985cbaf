#pragma once
// Start-up failures are fatal: one line on standard error, exit status 101.
#include <string_view>

namespace qv {

inline constexpr int kStartupFailureStatus = 101;

// Writes `message` as one line on standard error and exits with status 101.
[[noreturn]] void fail_startup(std::string_view message);

// "error while running QuorVista: DETAIL", then exit 101.
[[noreturn]] void fail_running_app(std::string_view detail);

}  // namespace qv
