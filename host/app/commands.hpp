#pragma once
// The host's commands: one table, the one place a command is registered. What each command
// takes, answers and fails with is described for the page in host/commands.json; a test holds
// this table to that description.
#include <chrono>
#include <functional>
#include <memory>

#include "qv/app_config.hpp"
#include "qv/dispatcher.hpp"
#include "qv/traffic.hpp"
#include "token_store.hpp"
#include "window_shell.hpp"

namespace qv {

// What the commands work with.
struct CommandServices {
  std::shared_ptr<TokenStore> tokens;
  std::shared_ptr<TrafficSource> traffic;
  // Must outlive the table (the application's configuration does).
  const Grants* grants = nullptr;
  std::chrono::milliseconds token_deadline = kTokenCommandDeadline;
  // Takes the page's chat choices to the View menu; called on the bridge's thread.
  std::function<void(const ViewChoices&)> show_view_choices;
};

CommandTable command_table(const CommandServices& services);

}  // namespace qv
