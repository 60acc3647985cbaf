#include <gtest/gtest.h>

#include "page_watch.hpp"

namespace qv {
namespace {

using std::chrono::milliseconds;

TEST(UnresponsiveGrace, TakesWholeMillisecondsInRangeAndOtherwiseTheDefault) {
  const struct {
    const char* setting;
    milliseconds grace;
  } cases[] = {
      {nullptr, kUnresponsiveGrace},
      {"2000", milliseconds(2000)},
      {"100", milliseconds(100)},
      {"600000", milliseconds(600'000)},
      // Out of range: a page ended at once, or never.
      {"99", kUnresponsiveGrace},
      {"0", kUnresponsiveGrace},
      {"-5000", kUnresponsiveGrace},
      {"600001", kUnresponsiveGrace},
      {"99999999999999999999999", kUnresponsiveGrace},
      // Not a plain number.
      {"", kUnresponsiveGrace},
      {"2s", kUnresponsiveGrace},
      {" 2000", kUnresponsiveGrace},
      {"2000 ", kUnresponsiveGrace},
      {"2e3", kUnresponsiveGrace},
      {"0x7d0", kUnresponsiveGrace},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unresponsive_grace(c.setting), c.grace) << (c.setting ? c.setting : "(none)");
}

}  // namespace
}  // namespace qv
