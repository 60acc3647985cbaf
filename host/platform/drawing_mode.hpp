#pragma once
// How the web view draws: composited through OpenGL (smooth on a real GPU) or
// without compositing (far cheaper when OpenGL is only a software renderer,
// as in virtual machines and remote desktops).
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class DrawingMode { composited, non_composited };

// The environment variable that forces a mode: "composited" or "non-composited".
inline constexpr const char* kDrawingModeVariable = "QUORVISTA_DRAWING_MODE";

struct DrawingFacts {
  std::string forced;                   // the variable's value, empty when unset
  bool gpu_render_node = false;         // a GPU render node exists (/dev/dri/renderD*)
  std::optional<std::string> renderer;  // OpenGL's renderer string, when it could be read
  bool software_requested = false;      // the GL stack was told to render in software
};

struct DrawingChoice {
  DrawingMode mode = DrawingMode::composited;
  bool forced = false;  // by the variable: overrides WebKit's own fallbacks too
  std::string reason;   // one line, for the diagnostic log
};

DrawingChoice choose_drawing_mode(const DrawingFacts& facts);

// True for renderer strings of software rasterisers (llvmpipe, softpipe, swrast...).
bool is_software_renderer(std::string_view renderer);

// This machine's facts, read by the platform backend. Reads the renderer only
// when a render node exists: without one there is no GPU to ask about. The
// renderer is asked in a child process (a broken driver may crash or hang it)
// given kProbeLimit, once per GPU and driver: the answer is kept between starts.
DrawingFacts probe_drawing_facts();

// Tells the web engine the choice before it starts. Without compositing the engine is told so for
// its first use too, not only by the web view's policy: it then sets no OpenGL up at start, which
// without a GPU took the window's start about 85 ms. Called before any thread runs (the backend may
// set an environment variable); the programs the app starts do not inherit what it set.
void prepare_drawing(const DrawingChoice& choice);

// The switch that makes the executable the probe's child: it prints OpenGL's
// renderer string and exits (1 when there is none).
inline constexpr std::string_view kDrawingProbeSwitch = "--drawing-probe";
int run_drawing_probe();

// ---- the probe's answer, kept between starts ----

// What the probe found on the GPU and driver `machine` names: a renderer, none
// (no OpenGL), failed (crashed or hung), or pending (a probe ran and its start
// never learned how it ended: the whole app went down with it).
enum class ProbeState { renderer, none, failed, pending };
struct ProbeRecord {
  std::string machine;
  ProbeState state = ProbeState::pending;
  std::string renderer;
  bool operator==(const ProbeRecord&) const = default;
};
std::string write_probe_record(const ProbeRecord& record);
std::optional<ProbeRecord> read_probe_record(std::string_view text);

// What a start does with the record kept: none for this GPU and driver, probe;
// an answer, use it; a probe that failed or never ended, no probe again and no
// renderer (drawing without compositing).
struct ProbePlan {
  bool probe = false;
  std::optional<std::string> renderer;
  bool operator==(const ProbePlan&) const = default;
};
ProbePlan plan_probe(const std::optional<ProbeRecord>& kept, std::string_view machine);

}  // namespace qv
