#pragma once
// The two OAuth tokens, kept in the platform's credential store, and the
// bridge commands that reach them. Nothing here logs a token value.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/dispatcher.hpp"
#include "qv/result.hpp"

namespace qv {

inline constexpr std::array<std::string_view, 2> kTokenNames = {"twitch_access_token",
                                                                "twitch_refresh_token"};
bool is_token_name(std::string_view name);

// A blocking store: call it off the UI thread (a locked store may wait on a prompt).
// A store that cannot answer says why (unavailable); that is never "no such item".
// A stop request ends a call that waits (on a prompt, on the store's daemon) with an error.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The item's text, or nothing when there is no such item.
  Result<std::optional<std::string>> read(std::string_view name, std::stop_token stop = {}) {
    return do_read(name, std::move(stop));
  }
  Result<> write(std::string_view name, std::string_view value, std::stop_token stop = {}) {
    return do_write(name, value, std::move(stop));
  }
  // Removing an item that is not there is no error.
  Result<> remove(std::string_view name, std::stop_token stop = {}) {
    return do_remove(name, std::move(stop));
  }

 protected:
  virtual Result<std::optional<std::string>> do_read(std::string_view name, std::stop_token stop) = 0;
  virtual Result<> do_write(std::string_view name, std::string_view value, std::stop_token stop) = 0;
  virtual Result<> do_remove(std::string_view name, std::stop_token stop) = 0;
};

// Whose tokens a store holds. Items carry `service` (the identity host the tokens
// were issued by), so builds for different services never see each other's items.
// Items stored before they carried a service belong to the one store that
// `adopts_unmarked` (the real service's): it still finds them, and replaces or
// removes them with its own.
struct TokenStoreOwner {
  std::string product_name;
  std::string service;
  bool adopts_unmarked = false;
};

// The platform's credential store, items labelled "<product> <name> (<service>)".
std::unique_ptr<TokenStore> make_token_store(TokenStoreOwner owner);

// The commands' work, independent of the bridge; `stop` is passed on to the store.
// {"twitch_access_token": string|null, "twitch_refresh_token": string|null}
CommandResult read_tokens(TokenStore& store, const nlohmann::json& args, std::stop_token stop = {});
// {name, value} -> null
CommandResult write_token(TokenStore& store, const nlohmann::json& args, std::stop_token stop = {});
// {names: [..]} -> null; every name is checked before anything is removed.
CommandResult remove_tokens(TokenStore& store, const nlohmann::json& args, std::stop_token stop = {});

// The three commands as the command table registers them: run one after another on a worker
// thread, never on the UI thread; the bridge carries the answers back. A command the store has
// not answered by `deadline` (a keyring prompt nobody answers) fails with "Credential store did
// not answer in time" (unavailable); the next ones go on.
inline constexpr std::chrono::milliseconds kTokenCommandDeadline{60'000};
struct TokenCommands {
  CommandHandler read_tokens, write_token, remove_tokens;
};
TokenCommands token_commands(std::shared_ptr<TokenStore> store,
                             std::chrono::milliseconds deadline = kTokenCommandDeadline);

}  // namespace qv
