#pragma once
// The page side of the bridge and the checks on what arrives from it. Pure
// string work, shared by every window-shell backend and tested without a window.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

// Name under which the page posts its calls to the host.
inline constexpr std::string_view kBridgeHandlerName = "quorvista";

// Text of every call the bridge refuses before it reaches a command.
inline constexpr std::string_view kBridgeRefused =
    "Bridge call refused: only the application page may call the host";

// A fresh random key for one launch (128 bits, hex).
std::string make_bridge_key();

// Script injected at document start into the top frame only: defines the frozen
// `window.__QUORVISTA__ = { invoke }` that carries `key` in a closure, and the
// link interception that hands external links to the URL opener.
std::string bridge_page_script(std::string_view key);

struct BridgeCall {
  std::string name;
  nlohmann::json args;
};

// Parses one posted message. Empty when it is malformed or carries the wrong
// key: such a call is refused and never run.
std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key);

// True when `uri` is a page of `origin` (e.g. "http://localhost:1420"): the
// origin itself or followed by "/", "?" or "#", never "http://localhost:14200".
bool is_page_of_origin(std::string_view uri, std::string_view origin);

}  // namespace qv
