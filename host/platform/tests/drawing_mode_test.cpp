/*
 * Feeds a table of machine facts to choose_drawing_mode and checks the mode, the wording of the
 * reason and the forced flag of each answer. The rows cover hardware and software renderers,
 * absent facts and values set by the user. Nothing is probed, so the results do not depend on the
 * machine that runs the test.
 */
#include <gtest/gtest.h>

#include "drawing_mode.hpp"

namespace qv {
namespace {

struct Case {
  const char* name;
  DrawingFacts facts;
  DrawingMode mode;
  const char* reason_part;
};

TEST(DrawingMode, ComposesOnlyOnARealGpuUnlessForced) {
  // Stands for a machine that gave no renderer name, which differs from one that named a software
  // renderer.
  const std::optional<std::string> none;
  const Case cases[] = {
      {"a GPU renderer",
       {"", true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
       DrawingMode::composited,
       "Intel"},
      {"llvmpipe",
       {"", true, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
       DrawingMode::non_composited,
       "software"},
      {"softpipe in capitals", {"", true, "SOFTPIPE", false}, DrawingMode::non_composited, "software"},
      {"no render node", {"", false, none, false}, DrawingMode::non_composited, "no GPU render node"},
      {"render node but no OpenGL", {"", true, none, false}, DrawingMode::non_composited, "not available"},
      {"LIBGL_ALWAYS_SOFTWARE", {"", true, none, true}, DrawingMode::non_composited, "software"},
      {"forced composited on software", {"composited", false, none, true}, DrawingMode::composited, "forced"},
      {"forced non-composited on a GPU",
       {"non-composited", true, "AMD Radeon", false},
       DrawingMode::non_composited,
       "forced"},
      {"auto is the machine's choice",
       {"auto", true, "AMD Radeon", false},
       DrawingMode::composited,
       "Radeon"},
      {"an unknown value is named and ignored",
       {"gpu", false, none, false},
       DrawingMode::non_composited,
       "QUORVISTA_DRAWING_MODE=gpu is not"},
  };
  for (const Case& c : cases) {
    DrawingChoice choice = choose_drawing_mode(c.facts);
    EXPECT_EQ(choice.mode, c.mode) << c.name;
    EXPECT_NE(choice.reason.find(c.reason_part), std::string::npos) << c.name << ": " << choice.reason;
    // The expected flag comes from the row itself: it is true only where reason_part is exactly
    // "forced". The "auto" and "gpu" rows also set a value, yet expect false, because the
    // machine's facts decide there.
    EXPECT_EQ(choice.forced, std::string_view(c.reason_part) == "forced") << c.name;
  }
}

}  // namespace
}  // namespace qv
