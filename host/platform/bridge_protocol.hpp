#pragma once
// The page side of the bridge and the checks on what arrives from it. Pure
// string work, shared by every window-shell backend and tested without a window.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.hpp"

namespace qv {

// Name under which the page posts its calls to the host.
inline constexpr std::string_view kBridgeHandlerName = "quorvista";

// Text of every call the bridge refuses before it reaches a command.
inline constexpr std::string_view kBridgeRefused =
    "Bridge call refused: only the application page may call the host";

// The largest call the bridge reads: a call is a command name and a few short
// strings. Anything longer is refused unread.
inline constexpr std::size_t kBridgeMaxMessageBytes = 64 * 1024;

// A fresh random key for one launch (128 bits, hex).
std::string make_bridge_key();

// Script injected at document start into the top frame only: defines the frozen
// `window.__QUORVISTA__ = { invoke }` that carries `key` in a closure, and the
// link interception that hands external links to the URL opener.
std::string bridge_page_script(std::string_view key);

// What the page's promise receives for a command's result, the one place where
// results become the bridge's reply: resolved with the value as JSON text, or
// rejected with the error as JSON text {"code": "not_found", "message": "..."}
// (the code's name as to_string gives it, the message unchanged). The page
// script parses either and rejects with a frozen {code, message}; invalid UTF-8
// in strings becomes U+FFFD.
struct BridgeAnswer {
  bool resolved = false;
  std::string text;
};
BridgeAnswer bridge_answer(const CommandResult& result);

struct BridgeCall {
  std::string name;
  nlohmann::json args;
};

// Parses one posted message. Empty when it is malformed or carries the wrong
// key: such a call is refused and never run. The page script writes the key
// first; a message longer than kBridgeMaxMessageBytes, or that does not begin
// with the key, is refused before any of it is parsed.
std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key);

// True when `uri` is a page of `origin` (e.g. "http://localhost:1420"): the
// origin itself or followed by "/", "?" or "#", never "http://localhost:14200".
bool is_page_of_origin(std::string_view uri, std::string_view origin);

// Whether the web view may start navigating a frame to `uri`. The toolkit does
// not say which frame a navigation is for, so this is the rule for all of them:
// pages of `origin` and any http(s) page (the player frames; a top frame that
// would leave `origin` is stopped at its response), nothing else: about:,
// data:, blob:, file: and the rest have no response to stop. With no origin
// (the page server could not start) nothing at all: the window loads nothing.
bool frame_navigation_allowed(std::string_view uri, std::string_view origin);

// Whether a new-window request (a link of the service's player: "Watch on …",
// log-in) may be handed to the default browser: https addresses of the
// service's own hosts (twitch.tv and its subdomains, default port, no user
// name) and nothing else.
bool service_link_allowed(std::string_view uri);

// Reloads after a crash of the page's web process: at most `limit` within any
// `window`, so a page that brings the engine down at once is not reloaded for ever.
class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CrashReloads(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}
  // A crash at `now`: true when the page may be reloaded for it.
  bool allow(Clock::time_point now);
  // The user asked for the page again: count afresh.
  void reset() { recent_.clear(); }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace qv
