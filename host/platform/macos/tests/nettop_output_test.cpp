// Reading nettop's comma-separated output: counters, lines, process names, the records kept.
#include <gtest/gtest.h>

#include "macos/nettop.hpp"

namespace qv {
// gtest finds this through argument-dependent lookup, so it has to sit in the namespace of
// NetworkStats and not in the anonymous one below. A failed comparison then shows each record as
// JSON.
void PrintTo(const NetworkStats& s, std::ostream* os) { *os << to_json(s).dump(); }
}  // namespace qv

namespace {

using qv::NetworkStats;

// The range check runs before each multiplication, so the value never wraps. For 2^64 the first 19
// digits give 1844674407370955161; with a last digit of 6 the limit is (2^64 - 1 - 6) / 10 =
// 1844674407370955160, so the result is 0. With a last digit of 5 the limit is 1844674407370955161
// and the value still fits.
TEST(ParseCounter, AcceptsOnlyPlainDecimal) {
  struct Case {
    std::string field;
    std::uint64_t value;
  } cases[] = {
      {"1234", 1234},
      {"0", 0},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},  // 2^64 - 1
      {"18446744073709551616", 0},                        // 2^64
      {"99999999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"-5", 0},
      {"++5", 0},
      {" 1234", 0},
      {"1234 ", 0},
      {"12.5", 0},
      {"1,234", 0},
      {"1e3", 0},
      {"\xEF\xBC\x91", 0},  // a full-width digit
  };
  // The quotes make an empty field or a stray blank visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(qv::parse_counter(c.field), c.value) << '"' << c.field << '"';
}

TEST(SplitLines, LikeTheToolsLineEnds) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(qv::split_lines(""), Lines{});
  EXPECT_EQ(qv::split_lines("a"), Lines{"a"});
  // Nothing is left after the final "\n", so no empty line is added behind it.
  EXPECT_EQ(qv::split_lines("a\n"), Lines{"a"});
  // The outer parentheses stop the macro from taking the comma between the braces as an argument
  // separator.
  EXPECT_EQ(qv::split_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(qv::split_lines("a\n\nb\r"), (Lines{"a", "", "b\r"}));  // last line kept whole
  EXPECT_EQ(qv::split_lines("\n"), Lines{""});
  // Just one "\r" goes with the "\n"; an earlier one belongs to the line.
  EXPECT_EQ(qv::split_lines("a\r\r\n"), Lines{"a\r"});
}

// The needle may sit anywhere in the name, so a process id after it or a replacement character
// before it does no harm.
TEST(AppProcessName, MatchesEitherNeedleInAnyCase) {
  struct Case {
    std::string name;
    bool matches;
  } cases[] = {
      {"quorvista.4242", true},
      {"QuorVista.77", true},
      {"QUORVISTA", true},
      {"com.apple.WebKi.301", true},
      {"com.apple.WebKit.Networking.99", true},
      {"com.apple.webk.1", false},
      {"com.apple.safari.1", false},
      {"quorvist.1", false},
      {"quor vista", false},
      {"com.apple.Web\xE2\x84\xAAi.5", true},  // KELVIN SIGN lower-cases to "k"
      {"com.apple.webk\xC4\xB0.5", true},      // U+0130 lower-cases to "i" + U+0307
      {"quorv\xC4\xB0sta", false},             // ... so in the middle it breaks the match
      {"quorvi\xCC\x87sta", false},
      {"\xEF\xBF\xBDquorvista", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::is_app_process_name(c.name), c.matches) << c.name;
}

const char* kHeader = "time,,interface,state,bytes_in,bytes_out,\n";

// The first line is dropped by position, whatever it holds. In the rest, field 1 is the name and
// fields 4 and 5 are the counters, counted from 0. A malformed counter reads as 0 without dropping
// its line: " 5" and "7" give {0, 7}.
TEST(ParseAllStats, ReadsEveryDataLineWithSixFields) {
  using Stats = std::vector<NetworkStats>;
  const std::string header = kHeader;
  struct Case {
    std::string output;
    Stats stats;
  } cases[] = {
      {"", {}},
      {header, {}},
      {"12:00:00.000000,quorvista.4242,,,1234,5678,\n", {}},  // only a header
      {header + "12:00:00.000000,quorvista.4242,,,1234,5678,\n", {{1234, 5678, "quorvista.4242"}}},
      {header + "a,short,,,1\n" + "t,QuorVista.9,x,y,+1,2",
       {{1, 2, "QuorVista.9"}}},  // 5 fields skipped; 6 used
      {header + "t,quorvista.1,,,1,1,\r\nt,quorvista.2,,,2,2,\n",
       {{1, 1, "quorvista.1"}, {2, 2, "quorvista.2"}}},
      {header + "t,quorvista.odd,,, 5,7,\n", {{0, 7, "quorvista.odd"}}},
      {header + "t,quorvista.caf\xE9,,,1,2\n", {{1, 2, "quorvista.caf\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::parse_all_stats(c.output), c.stats) << c.output;
}

// One nonzero counter is enough to keep a record. Repeated names are neither merged nor summed,
// and the order of the output is kept.
TEST(ParseAllStats, KeepsTheApplicationsProcessesWithTraffic) {
  const std::string output = std::string(kHeader) +
                             "t,quorvista.4242,,,1234,5678,\n"
                             "t,QuorVista.77,,,0,9,\n"
                             "t,com.apple.WebKi.301,,,10,0,\n"
                             "t,com.apple.WebKi.302,,,0,0,\n"  // no traffic: left out
                             "t,firefox.11,,,99999,99999,\n"   // not ours: left out
                             "t,quorvista.5,,,1\n"             // five fields: skipped
                             "t,quorvista.4242,,,1,1,\n";      // twice: two entries
  const std::vector<NetworkStats> expected = {
      {1234, 5678, "quorvista.4242"},
      {0, 9, "QuorVista.77"},
      {10, 0, "com.apple.WebKi.301"},
      {1, 1, "quorvista.4242"},
  };
  EXPECT_EQ(qv::parse_all_stats(output), expected);
  EXPECT_EQ(qv::parse_all_stats(kHeader), std::vector<NetworkStats>{});
}

}  // namespace
