#pragma once
// What the app tells the web engine through the environment, and the environment of the programs
// the app itself starts (a browser for a link), which must not inherit it.
#include <string_view>
#include <vector>

namespace qv {

// WebKitGTK's own switch: the engine draws without compositing from its start on (its web context
// then sets no OpenGL up, as it otherwise does even for a view that never composites).
inline constexpr std::string_view kEngineNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Sets the switch for this process and the engine's processes, unless the user's environment has
// it already. Before any thread runs: setenv is not safe beside threads that read the environment.
void set_engine_no_compositing();

// The entries of `environment` (NAME=value, ending with nullptr) but those named `name`; the
// pointers are those of `environment`, the list ends with nullptr.
std::vector<char*> environment_without(char* const* environment, std::string_view name);

// This process's environment without what the app set for its engine, for a program it starts.
std::vector<char*> environment_for_programs();

// The names set_engine_no_compositing() set here (none when the user had set them already).
std::vector<std::string_view> engine_variables_set();

}  // namespace qv
