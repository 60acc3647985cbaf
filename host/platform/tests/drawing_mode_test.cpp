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

// The probe's answer kept between starts: what a start does with what it finds kept.
TEST(DrawingProbeRecord, ProbesOncePerGpuAndDriverAndNeverAgainAfterACrashOrHang) {
  const std::string gpu = "0x8086:0x5917:i915 6.1.0-18-amd64";
  auto kept = [&](ProbeState state, std::string renderer = "") {
    return read_probe_record(write_probe_record({gpu, state, std::move(renderer)}));
  };
  const std::optional<std::string> none;
  const struct {
    const char* what;
    std::optional<ProbeRecord> kept;
    ProbePlan plan;
  } cases[] = {
      {"nothing kept", std::nullopt, {true, none}},
      {"a renderer",
       kept(ProbeState::renderer, "Mesa Intel(R) UHD Graphics 620"),
       {false, "Mesa Intel(R) UHD Graphics 620"}},
      {"no OpenGL", kept(ProbeState::none), {false, none}},
      {"a probe that crashed or hung", kept(ProbeState::failed), {false, none}},
      {"a probe that took the app down", kept(ProbeState::pending), {false, none}},
      {"another GPU or driver",
       read_probe_record(write_probe_record({"0x10de:0x1c82:nvidia 6.1.0-18-amd64", ProbeState::failed, ""})),
       {true, none}},
      {"a damaged record", read_probe_record(gpu + "\nrenderer\n"), {true, none}},
      {"an unknown state", read_probe_record(gpu + "\nmaybe\nx\n"), {true, none}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_probe(c.kept, gpu), c.plan) << c.what;
  EXPECT_EQ(kept(ProbeState::renderer, "AMD Radeon"), (ProbeRecord{gpu, ProbeState::renderer, "AMD Radeon"}));
}

}  // namespace
}  // namespace qv
