#include "page_watch.hpp"

#include <charconv>
#include <cstring>

namespace qv {

std::chrono::milliseconds unresponsive_grace(const char* setting) {
  if (!setting) return kUnresponsiveGrace;
  const char* end = setting + std::strlen(setting);
  long long ms = 0;
  const auto [at, error] = std::from_chars(setting, end, ms);
  if (error != std::errc{} || at != end || ms < 100 || ms > 600'000) return kUnresponsiveGrace;
  return std::chrono::milliseconds(ms);
}

}  // namespace qv
