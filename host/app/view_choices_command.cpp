/*
 * Builds the handler that passes the page's two display flags on. Both must be real booleans in an
 * object, or the call is refused before `show` runs.
 */
#include "view_choices_command.hpp"

namespace qv {

CommandHandler view_choices_command(std::function<void(const ViewChoices&)> show) {
  return [show = std::move(show)](const nlohmann::json& args, Reply reply) {
    // Gives null for a missing or non-boolean flag, so false stays distinct from absent.
    const auto flag = [&args](const char* name) -> const nlohmann::json* {
      if (!args.is_object()) return nullptr;
      auto it = args.find(name);
      return it != args.end() && it->is_boolean() ? &*it : nullptr;
    };
    const auto* badges = flag("show_badges");
    const auto* timestamps = flag("show_timestamps");
    if (!badges || !timestamps) {
      reply(fail(Errc::invalid_argument,
                 "show_view_choices needs the boolean arguments show_badges and show_timestamps"));
      return;
    }
    if (show) show({.show_badges = badges->get<bool>(), .show_timestamps = timestamps->get<bool>()});
    reply(nlohmann::json(nullptr));
  };
}

}  // namespace qv
