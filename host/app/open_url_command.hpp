#pragma once
#include "qv/app_config.hpp"
#include "qv/dispatcher.hpp"

namespace qv {

// "plugin:opener|open_url" {url, with?}: opens URLs the grants allow with the system's tool
// (with the installed application `with` names, when given); anything else fails with
// "Not allowed to open url URL[ with APP]" (not_allowed).
CommandHandler open_url_command(const Grants& grants);

}  // namespace qv
