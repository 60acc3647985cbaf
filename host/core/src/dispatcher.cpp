/*
 * Routes a named command to its registered handler. Names with the component prefix need a grant
 * and have their own table; the rest are looked up among the host commands. Refusals, unknown
 * names and exceptions are answered through the same reply as a handler's result.
 */
#include "qv/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace qv {

CommandDispatcher::CommandDispatcher(std::set<std::string> granted_component_commands)
    : granted_(std::move(granted_component_commands)) {}

// Registering a name again replaces the earlier handler.
void CommandDispatcher::add_host_command(std::string name, CommandHandler handler) {
  host_commands_.insert_or_assign(std::move(name), std::move(handler));
}

void CommandDispatcher::add_component_command(std::string name, CommandHandler handler) {
  component_commands_.insert_or_assign(std::move(name), std::move(handler));
}

bool CommandDispatcher::is_granted(const std::string& component_command) const {
  return granted_.contains(component_command);
}

void CommandDispatcher::call(const std::string& name, const nlohmann::json& args, Reply reply) const {
  // The page's promise must settle exactly once, whatever the handler does.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The first outcome wins, even if a handler replies and then throws, or replies from two
  // threads. The flag is shared because a handler may keep its copy of `once` after this call
  // returns.
  Reply once = [answered, reply = std::move(reply)](CommandResult outcome) {
    if (!answered->exchange(true)) reply(std::move(outcome));
  };

  const CommandHandler* handler = nullptr;
  if (name.starts_with(kComponentPrefix)) {
    // Checked before the lookup, so a name without a grant is refused the same way whether or not
    // it is registered.
    if (!is_granted(name)) {
      once(fail(Errc::not_allowed, "Command " + name + " not allowed by ACL"));
      return;
    }
    if (auto it = component_commands_.find(name); it != component_commands_.end()) {
      handler = &it->second;
    }
  } else if (auto it = host_commands_.find(name); it != host_commands_.end()) {
    handler = &it->second;
  }
  if (handler == nullptr) {
    once(fail(Errc::not_found, "Command " + name + " not found"));
    return;
  }

  try {
    (*handler)(args, once);
  } catch (const std::exception& e) {
    once(fail(Errc::failed, e.what()));
  } catch (...) {
    once(fail(Errc::failed, "Command " + name + " failed"));
  }
}

}  // namespace qv
