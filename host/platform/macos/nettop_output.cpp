// Reading one sample of `nettop -x -n` in comma-separated form.
#include <limits>

#include "macos/nettop.hpp"
#include "qv/utf8.hpp"

namespace qv {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

std::uint64_t parse_counter(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return 0;  // above 2^64 - 1
    value = value * 10 + digit;
  }
  return value;
}

bool is_app_process_name(std::string_view name) {
  // Both needles are ASCII. Under full Unicode lower-casing only two non-ASCII
  // characters turn into ASCII letters: KELVIN SIGN (U+212A) into "k" and
  // LATIN CAPITAL LETTER I WITH DOT ABOVE (U+0130) into "i" + U+0307. Every
  // other non-ASCII character stays non-ASCII and can only break a match, so
  // folding these two and ASCII is exactly equivalent for this test.
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (name.substr(i).starts_with("\xE2\x84\xAA")) {  // U+212A
      folded.push_back('k');
      i += 2;
    } else if (name.substr(i).starts_with("\xC4\xB0")) {  // U+0130
      folded.append("i\xCC\x87");
      i += 1;
    } else {
      folded.push_back(static_cast<char>(c));
    }
  }
  return folded.find("quorvista") != std::string::npos || folded.find("com.apple.webki") != std::string::npos;
}

namespace {

constexpr std::size_t kMinFields = 6;

struct DataLine {
  std::string_view name, bytes_in, bytes_out;
};

// Calls `each` for every data line (after the header) with enough fields.
template <typename F>
void for_each_data_line(const std::string& text, F each) {
  const auto lines = split_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = split_fields(lines[i]);
    if (fields.size() >= kMinFields) each(DataLine{fields[1], fields[4], fields[5]});
  }
}

NetworkStats to_stats(const DataLine& line) {
  return {parse_counter(line.bytes_in), parse_counter(line.bytes_out), std::string(line.name)};
}

}  // namespace

std::vector<NetworkStats> parse_all_stats(std::string_view output) {
  const std::string text = decode_utf8_lossy(output);
  std::vector<NetworkStats> result;
  for_each_data_line(text, [&](const DataLine& line) {
    if (!is_app_process_name(line.name)) return;
    auto stats = to_stats(line);
    if (stats.bytes_in != 0 || stats.bytes_out != 0) result.push_back(std::move(stats));
  });
  return result;
}

}  // namespace qv
