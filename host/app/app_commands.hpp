#pragma once
#include <chrono>
#include <memory>

#include "qv/app_config.hpp"
#include "qv/dispatcher.hpp"

namespace qv {

class TokenStore;

// "plugin:opener|open_url" {url, with?}: opens URLs the grants allow with the
// system's tool; anything else fails with "Not allowed to open url URL[ with APP]".
void register_opener_command(CommandDispatcher& dispatcher, const Grants& grants);

// get_all_network_stats: from this platform's traffic source.
void register_traffic_commands(CommandDispatcher& dispatcher);

// read_tokens, write_token, remove_tokens: run one after another on a worker
// thread, never on the UI thread; the bridge carries the answers back. A command
// the store has not answered by `deadline` (a keyring prompt nobody answers)
// fails with "Credential store did not answer in time"; the next ones go on.
inline constexpr std::chrono::milliseconds kTokenCommandDeadline{60'000};
void register_token_commands(CommandDispatcher& dispatcher, std::shared_ptr<TokenStore> store,
                             std::chrono::milliseconds deadline = kTokenCommandDeadline);

}  // namespace qv
