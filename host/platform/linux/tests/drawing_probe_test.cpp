// The drawing-mode probe's child: whatever it does, the start that runs it goes on within the limit.
#include <gtest/gtest.h>

#include "linux/drawing_probe.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(DrawingProbeChild, AnswersOnlyWhenItEndsByItselfWithinTheLimit) {
  struct Case {
    const char* what;
    const char* script;
    bool exited;
    int status;
    const char* output;
  };
  // A limit that only a hang reaches: the others end by themselves long before it.
  const Case cases[] = {
      {"a renderer", "echo 'Mesa Intel(R) UHD Graphics'", true, 0, "Mesa Intel(R) UHD Graphics"},
      {"no OpenGL", "exit 1", true, 1, ""},
      {"a crash", "echo partial; kill -SEGV $$", false, 0, "partial"},
      {"a hang", "exec sleep 600", false, 0, ""},
      {"a hang after closing its output", "exec >&-; exec sleep 600", false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto limit = std::string_view(c.what).starts_with("a hang") ? 300ms : 60'000ms;
    const auto answer = run_probe_child({"/bin/sh", "-c", c.script}, limit);
    EXPECT_EQ(answer.exited, c.exited) << c.what;
    if (c.exited) EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.output, c.output) << c.what;
  }
}

}  // namespace
}  // namespace qv
