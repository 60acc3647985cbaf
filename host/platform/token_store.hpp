#pragma once
// The two OAuth tokens, kept in the platform's credential store, and the
// bridge commands that reach them. Nothing here logs a token value.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.hpp"

namespace qv {

inline constexpr std::array<std::string_view, 2> kTokenNames = {"twitch_access_token",
                                                                "twitch_refresh_token"};
bool is_token_name(std::string_view name);

// A blocking store: call it off the UI thread (a locked store may wait on a prompt).
// A store that cannot answer says why (unavailable); that is never "no such item".
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The item's text, or nothing when there is no such item.
  virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
  virtual Result<> write(std::string_view name, std::string_view value) = 0;
  // Removing an item that is not there is no error.
  virtual Result<> remove(std::string_view name) = 0;
};

// The platform's credential store, items labelled "<product> <name>".
std::unique_ptr<TokenStore> make_token_store(std::string product_name);

// The commands' work, independent of the bridge.
// {"twitch_access_token": string|null, "twitch_refresh_token": string|null}
CommandResult read_tokens(TokenStore& store, const nlohmann::json& args);
// {name, value} -> null
CommandResult write_token(TokenStore& store, const nlohmann::json& args);
// {names: [..]} -> null; every name is checked before anything is removed.
CommandResult remove_tokens(TokenStore& store, const nlohmann::json& args);

}  // namespace qv
