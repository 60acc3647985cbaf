/*
 * Sets WebKitGTK's no-compositing switch in this process's environment and builds environments
 * without it for other programs. A flag links the two: it is set only when the variable was
 * written here, so a value the user gave is passed on.
 */
#include "engine_environment.hpp"

#include <cstdlib>
#include <string>

extern char** environ;

namespace qv {
namespace {

// Written once, before any thread runs (set_engine_no_compositing); read afterwards.
bool no_compositing_set = false;

}  // namespace

void set_engine_no_compositing() {
  const std::string name(kEngineNoCompositingVariable);
  if (std::getenv(name.c_str())) return;  // the user's own: it stays theirs, children keep it
  if (::setenv(name.c_str(), "1", 1) == 0) no_compositing_set = true;
}

std::vector<char*> environment_without(char* const* environment, std::string_view name) {
  std::vector<char*> out;
  for (char* const* entry = environment; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // The '=' test spares longer names: for "AB", "AB=1" is dropped but "ABC=1" stays.
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') continue;
    out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

std::vector<std::string_view> engine_variables_set() {
  if (no_compositing_set) return {kEngineNoCompositingVariable};
  return {};
}

std::vector<char*> environment_for_programs() {
  if (no_compositing_set) return environment_without(environ, kEngineNoCompositingVariable);
  std::vector<char*> out;
  for (char** entry = environ; entry && *entry; ++entry) out.push_back(*entry);
  out.push_back(nullptr);
  return out;
}

}  // namespace qv
