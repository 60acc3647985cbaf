#pragma once
// Routes the page's bridge calls by name to the commands of one table: the host's own
// commands (plain names) and component commands ("plugin:NAME|COMMAND"), the latter only
// under a grant. Knows nothing about windows, so it is driven directly in tests.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/result.hpp"

namespace qv {

// A command's answer: its value, or an error whose code and message reach the page unchanged.
using Reply = std::function<void(CommandResult)>;
using CommandHandler = std::function<void(const nlohmann::json& args, Reply reply)>;

inline constexpr std::string_view kComponentPrefix = "plugin:";

// One row of the command table: a host command named without prefix ("read_tokens"), or a
// component command named in full ("plugin:opener|open_url").
struct Command {
  std::string name;
  CommandHandler handler;
};
using CommandTable = std::vector<Command>;

class CommandDispatcher {
 public:
  CommandDispatcher(CommandTable commands, std::set<std::string> granted_component_commands);

  // Answers exactly once, on the calling thread unless the handler defers its
  // reply. Unknown plain names: "Command NAME not found" (not_found); component
  // names no grant covers: "Command NAME not allowed by ACL" (not_allowed); a
  // handler that throws is answered with the exception's text (failed).
  void call(const std::string& name, const nlohmann::json& args, Reply reply) const;

  bool is_granted(const std::string& component_command) const;

 private:
  std::set<std::string> granted_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

}  // namespace qv
