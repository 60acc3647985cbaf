/*
 * Builds both ends of the exchange between the page and the host, and decides which addresses may
 * be opened. A random key is written into the page script, which puts it at the front of each
 * call; the parser accepts a message only if it starts with that same key, and the command's
 * result goes back as JSON text. The script's message layout and the parser's expected prefix must
 * therefore change together. The address checks are plain string tests without state, while the
 * crash limiter keeps the times of recent reloads.
 */
#include "bridge_protocol.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <random>

namespace qv {

// Each 32-bit word gives eight digits, lowest four bits first, so 0x12345678 becomes "87654321";
// four words make 32 characters.
std::string make_bridge_key() {
  std::random_device rd;  // getrandom() on Linux
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = rd();
    for (int n = 0; n < 8; ++n, word >>= 4) key.push_back(kHex[word & 0xf]);
  }
  return key;
}

std::string bridge_page_script(std::string_view key) {
  // The key never leaves this closure; cross-origin frames can reach the
  // message handler but not this frame's variables.
  std::string s = R"JS((() => {
  const key = ")JS";
  // Inserted without escaping into a JavaScript string literal, so the key must hold no quote,
  // backslash or line break; hex digits meet that.
  s += key;
  s += R"JS(";
  const handler = window.webkit.messageHandlers.)JS";
  s += kBridgeHandlerName;
  // In invoke, key has to stay the first property: JSON.stringify keeps that order and
  // parse_bridge_message compares the start of the text. Arguments that can't be serialized, such
  // as a cyclic object, reject the promise without posting anything.
  s += R"JS(;
  const post = handler.postMessage.bind(handler);
  const textOf = (e) => String(e && e.message !== undefined ? e.message : e);
  // The host rejects with {"code", "message"} as JSON text; anything else (the engine's own
  // failure) is a failure without a code of its own.
  const hostError = (e) => {
    const text = textOf(e);
    let error = null;
    try { error = JSON.parse(text); } catch {}
    return Object.freeze(error && typeof error.code === 'string' && typeof error.message === 'string'
      ? { code: error.code, message: error.message } : { code: 'failed', message: text });
  };
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ key, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(Object.freeze({ code: 'invalid_argument', message: textOf(e) }));
    }
    return post(message).then((text) => JSON.parse(text), (e) => { throw hostError(e); });
  };
  Object.defineProperty(window, '__QUORVISTA__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof Element && n.localName === 'a' && n.hasAttribute('href'));
    if (!link) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!external.includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.warn('open_url:', err.message));
  });
})();
)JS";
  return s;
}

BridgeAnswer bridge_answer(const CommandResult& result) {
  // With the default handler, dump throws on invalid UTF-8; replacing the bad bytes means that the
  // page still gets an answer.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  if (!result) {
    const nlohmann::json error = {{"code", to_string(result.error().code)},
                                  {"message", result.error().message}};
    return {false, error.dump(-1, ' ', false, kReplace)};
  }
  return {true, result->dump(-1, ' ', false, kReplace)};
}

std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key) {
  // An empty key would make the prefix below match any message that carries an empty key, so it is
  // refused first.
  if (key.empty() || text.size() > kBridgeMaxMessageBytes) return std::nullopt;
  // The key is checked before anything is parsed: nobody without it gets the
  // parser's time. Hex keys need no escaping, so the text is exact.
  const std::string head = "{\"key\":\"" + std::string(key) + "\"";
  if (!text.starts_with(head)) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test.
  auto msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return std::nullopt;
  auto k = msg.find("key");
  auto name = msg.find("name");
  // The prefix test covers only the first "key"; a later duplicate replaces it during parsing, so
  // the parsed value is compared again.
  if (k == msg.end() || !k->is_string() || key.empty() || k->get_ref<const std::string&>() != key)
    return std::nullopt;
  if (name == msg.end() || !name->is_string()) return std::nullopt;
  BridgeCall call{name->get<std::string>(), nlohmann::json::object()};
  // Missing args leave the empty object; a value of any JSON type is passed on as it is, so its
  // shape is still unchecked here.
  if (auto args = msg.find("args"); args != msg.end()) call.args = *args;
  return call;
}

bool is_page_of_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  // The sizes differ here and uri starts with origin, so this index is within range.
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool frame_navigation_allowed(std::string_view uri, std::string_view origin) {
  if (origin.empty()) return false;  // no page of ours, so no frames either
  if (is_page_of_origin(uri, origin)) return true;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  // Schemes are case-insensitive, so "HTTPS:" is lowered before the comparison.
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace qv

namespace qv {

bool service_link_allowed(std::string_view uri) {
  constexpr std::string_view scheme = "https://";
  if (uri.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  const auto rest = uri.substr(scheme.size());
  // The backslash ends the authority too, since browsers read it as a slash in https addresses.
  // Without any delimiter the whole rest is the authority.
  auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.find('@') != std::string_view::npos) return false;
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    if (authority.substr(colon) != ":443") return false;
    authority = authority.substr(0, colon);
  }
  std::string host(authority);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // One trailing dot is the fully qualified form of the same name: "twitch.tv." passes as
  // "twitch.tv".
  if (host.ends_with('.')) host.pop_back();
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos)
    return false;
  return host == "twitch.tv" ||
         (host.ends_with(".twitch.tv") && host.size() > 10 && host[host.size() - 11] != '.');
}

bool CrashReloads::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  // A refused crash is not recorded, so it doesn't prolong the wait. With 3 per minute, crashes at
  // 0, 10 and 20 s are allowed, one at 30 s is refused, and one at 60 s is allowed as the first
  // has expired.
  if (recent_.size() >= limit_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace qv
