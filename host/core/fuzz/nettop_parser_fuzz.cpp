// libFuzzer target: any tool output parses without crashing, and what the
// parser keeps obeys its rules.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "macos/nettop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  for (const auto& stats : qv::parse_all_stats(output)) {
    if (!qv::is_app_process_name(stats.process_name)) std::abort();
    if (stats.bytes_in == 0 && stats.bytes_out == 0) std::abort();
  }
  // The counter reader agrees with from_chars on plain digit strings.
  std::string_view field = output.substr(0, output.find(','));
  std::string_view digits = field.starts_with('+') ? field.substr(1) : field;
  std::uint64_t expected = 0;
  bool plain = !digits.empty();
  for (char c : digits) plain = plain && c >= '0' && c <= '9';
  if (plain) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    if (ec != std::errc() || end != digits.data() + digits.size()) expected = 0;
  }
  if (qv::parse_counter(field) != expected) std::abort();
  return 0;
}
