/*
 * Looks a bridge call up by name and runs its handler, turning refusals, unknown names and
 * exceptions into error replies. The constructor moves the table into a map that call only reads,
 * and replies pass through one guarded callback.
 */
#include "qv/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace qv {

CommandDispatcher::CommandDispatcher(CommandTable commands, std::set<std::string> granted_component_commands)
    : granted_(std::move(granted_component_commands)) {
  // A name listed twice keeps its last handler.
  for (auto& command : commands)
    commands_.insert_or_assign(std::move(command.name), std::move(command.handler));
}

bool CommandDispatcher::is_granted(const std::string& component_command) const {
  return granted_.contains(component_command);
}

void CommandDispatcher::call(const std::string& name, const nlohmann::json& args, Reply reply) const {
  // The page's promise must settle exactly once, whatever the handler does.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply once = [answered, reply = std::move(reply)](CommandResult outcome) {
    // Copies of this callback share the flag, so a handler that replies and then throws sends only
    // its first answer.
    if (!answered->exchange(true)) reply(std::move(outcome));
  };

  // Checked before the lookup, so an ungranted component name is refused whether or not it exists.
  if (name.starts_with(kComponentPrefix) && !is_granted(name)) {
    once(fail(Errc::not_allowed, "Command " + name + " not allowed by ACL"));
    return;
  }
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    once(fail(Errc::not_found, "Command " + name + " not found"));
    return;
  }
  const CommandHandler* handler = &it->second;

  try {
    (*handler)(args, once);
  } catch (const std::exception& e) {
    once(fail(Errc::failed, e.what()));
  } catch (...) {
    once(fail(Errc::failed, "Command " + name + " failed"));
  }
}

}  // namespace qv
