#pragma once
#include <functional>

#include "qv/dispatcher.hpp"
#include "window_shell.hpp"

namespace qv {

// "show_view_choices" {show_badges, show_timestamps}: hands what the page's chat lines show to
// `show` (from the calling thread; it takes the choices to the window itself) and answers null.
CommandHandler view_choices_command(std::function<void(const ViewChoices&)> show);

}  // namespace qv
