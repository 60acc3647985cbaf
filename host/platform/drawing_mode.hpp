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
// when a render node exists: without one there is no GPU to ask about.
DrawingFacts probe_drawing_facts();

}  // namespace qv
