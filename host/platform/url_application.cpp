#include <algorithm>
#include <cctype>

#include "url_launcher.hpp"

namespace qv {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> match_application(std::string_view with,
                                             const std::vector<InstalledApplication>& installed) {
  // A path is never an application's name, even when it leads to an
  // installed program: only what the desktop lists may be started.
  if (with.empty() || with.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& app : installed) {
    std::string_view id = app.id;
    std::string_view stem = id.ends_with(".desktop") ? id.substr(0, id.size() - 8) : id;
    if (with == id || with == stem) return app.id;
  }
  for (const auto& app : installed)
    if (!app.name.empty() && iequals(with, app.name)) return app.id;
  for (const auto& app : installed)
    if (!app.executable.empty() && with == file_name(app.executable)) return app.id;
  return std::nullopt;
}

}  // namespace qv
