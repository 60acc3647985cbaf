#pragma once
// The two OAuth tokens, kept in the platform's credential store, and the
// bridge commands that reach them. Nothing here logs a token value.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

inline constexpr std::array<std::string_view, 2> kTokenNames = {"twitch_access_token",
                                                               "twitch_refresh_token"};
bool is_token_name(std::string_view name);

struct TokenRead {
  std::optional<std::string> value;  // empty: no such item
  std::string error;                 // non-empty: the store could not answer
};

// A blocking store: call it off the UI thread (a locked store may wait on a prompt).
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual TokenRead read(std::string_view name) = 0;
  virtual std::string write(std::string_view name, std::string_view value) = 0;  // "" = done
  virtual std::string remove(std::string_view name) = 0;                         // "" = done
};

// The platform's credential store, items labelled "<product> <name>".
std::unique_ptr<TokenStore> make_token_store(std::string product_name);

// The commands' work, independent of the bridge: {ok, value} or {error}.
struct TokenCommandResult {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};
// {"twitch_access_token": string|null, "twitch_refresh_token": string|null}
TokenCommandResult read_tokens(TokenStore& store, const nlohmann::json& args);
// {name, value} -> null
TokenCommandResult write_token(TokenStore& store, const nlohmann::json& args);
// {names: [..]} -> null; every name is checked before anything is removed.
TokenCommandResult remove_tokens(TokenStore& store, const nlohmann::json& args);

}  // namespace qv
