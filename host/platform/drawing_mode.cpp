/*
 * Decides how the web view draws, purely from the facts it is handed. The first rule that matches
 * wins: a forced mode, then each sign of software rendering, and compositing is chosen only when
 * none of them applies.
 */
#include "drawing_mode.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // Driver names vary in case and carry extra text, so a lower-cased copy is searched for the name
  // anywhere within it.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer", "swiftshader"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

DrawingChoice choose_drawing_mode(const DrawingFacts& facts) {
  const std::string variable(kDrawingModeVariable);
  if (facts.forced == "composited") return {DrawingMode::composited, true, "forced by the environment"};
  if (facts.forced == "non-composited")
    return {DrawingMode::non_composited, true, "forced by the environment"};
  // An unknown value such as "fast" is handled like auto, and the note carries it into the reason.
  std::string note;
  if (!facts.forced.empty() && facts.forced != "auto")
    note = " (" + variable + "=" + facts.forced + " is not composited, non-composited or auto)";

  if (facts.software_requested)
    return {DrawingMode::non_composited, false, "OpenGL is told to render in software" + note};
  if (!facts.gpu_render_node) return {DrawingMode::non_composited, false, "no GPU render node" + note};
  if (!facts.renderer) return {DrawingMode::non_composited, false, "OpenGL is not available" + note};
  // The renderer may be dereferenced here only because the check above has already returned when
  // it is empty.
  if (is_software_renderer(*facts.renderer))
    return {DrawingMode::non_composited, false, "OpenGL renderer " + *facts.renderer + " is software" + note};
  return {DrawingMode::composited, false, "OpenGL renderer " + *facts.renderer + note};
}

}  // namespace qv
