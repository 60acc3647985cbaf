/*
 * Chooses between composited and non-composited drawing from facts about the machine, and keeps
 * the result of an OpenGL probe as a small text record. A record is written as three lines, read
 * back strictly, and then matched against the current machine to decide whether its result can be
 * reused. Nothing here touches files or OpenGL: the callers supply the facts and the text.
 */
#include "drawing_mode.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv {

// Matches anywhere in the name and in any letter case, so a name with a version or device after
// "llvmpipe" still counts.
bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer", "swiftshader"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

// The first rule that applies wins: a forced mode overrides even a missing GPU. The renderer is
// dereferenced only after the test that it is present.
DrawingChoice choose_drawing_mode(const DrawingFacts& facts) {
  const std::string variable(kDrawingModeVariable);
  if (facts.forced == "composited") return {DrawingMode::composited, true, "forced by the environment"};
  if (facts.forced == "non-composited")
    return {DrawingMode::non_composited, true, "forced by the environment"};
  std::string note;
  // An unknown value such as "fast" doesn't stop the choice; it is treated like auto and mentioned
  // in the reason.
  if (!facts.forced.empty() && facts.forced != "auto")
    note = " (" + variable + "=" + facts.forced + " is not composited, non-composited or auto)";

  if (facts.software_requested)
    return {DrawingMode::non_composited, false, "OpenGL is told to render in software" + note};
  if (!facts.gpu_render_node) return {DrawingMode::non_composited, false, "no GPU render node" + note};
  if (!facts.renderer) return {DrawingMode::non_composited, false, "OpenGL is not available" + note};
  if (is_software_renderer(*facts.renderer))
    return {DrawingMode::non_composited, false, "OpenGL renderer " + *facts.renderer + " is software" + note};
  return {DrawingMode::composited, false, "OpenGL renderer " + *facts.renderer + note};
}

namespace {

// Writing and reading share this table, so a new state needs an entry here to survive the round
// trip.
constexpr std::array<std::pair<ProbeState, std::string_view>, 4> kStates = {
    {{ProbeState::renderer, "renderer"},
     {ProbeState::none, "none"},
     {ProbeState::failed, "failed"},
     {ProbeState::pending, "pending"}}};

// One line of the record: no line break may hide inside a field.
bool one_line(std::string_view text) { return text.find('\n') == std::string_view::npos; }

}  // namespace

// Fields are not checked for line breaks: one inside a field makes a fourth line, and
// read_probe_record then rejects the record.
std::string write_probe_record(const ProbeRecord& record) {
  std::string_view state;
  for (const auto& [s, name] : kStates)
    if (s == record.state) state = name;
  return record.machine + "\n" + std::string(state) + "\n" + record.renderer + "\n";
}

std::optional<ProbeRecord> read_probe_record(std::string_view text) {
  std::array<std::string_view, 3> lines;
  for (auto& line : lines) {
    const auto end = text.find('\n');
    // Each line needs its closing line break, so a record cut short is rejected rather than half
    // read.
    if (end == std::string_view::npos) return std::nullopt;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (!text.empty() || lines[0].empty()) return std::nullopt;
  for (const auto& [state, name] : kStates)
    if (lines[1] == name) {
      // A renderer name must be present for the renderer state and absent for the others; the two
      // sides being equal means that one of these is broken.
      if ((state == ProbeState::renderer) == lines[2].empty()) return std::nullopt;
      return ProbeRecord{std::string(lines[0]), state, std::string(lines[2])};
    }
  return std::nullopt;
}

ProbePlan plan_probe(const std::optional<ProbeRecord>& kept, std::string_view machine) {
  if (!kept || kept->machine != machine || !one_line(machine)) return {true, std::nullopt};
  // For the same machine, none, failed and pending also count as kept results, but without a
  // renderer.
  if (kept->state == ProbeState::renderer) return {false, kept->renderer};
  return {false, std::nullopt};
}

}  // namespace qv
