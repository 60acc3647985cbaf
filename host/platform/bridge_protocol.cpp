/*
 * Builds the script through which the page calls the host, and checks and answers the calls that
 * come back. A key made by make_bridge_key goes into the script, travels with each message that
 * invoke posts, and has to match again in parse_bridge_message. No state is kept here, so the
 * caller must hold on to the key and pass the same one to both. The two address checks at the end
 * stand apart from the key and decide by origin and scheme.
 */
#include "bridge_protocol.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <random>

namespace qv {

// Four 32-bit words give eight digits each, 32 in all. The lowest digit of a word comes first, so
// 0x1234abcd is written as "dcba4321".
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
  // Pasted into a JavaScript string without escaping, so the key must hold no quote, backslash or
  // line break. Hex digits meet that.
  s += key;
  s += R"JS(";
  const handler = window.webkit.messageHandlers.)JS";
  s += kBridgeHandlerName;
  s += R"JS(;
  const post = handler.postMessage.bind(handler);
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ key, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return post(message).then(
      (text) => JSON.parse(text),
      (e) => { throw (e && e.message !== undefined ? e.message : e); });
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
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.warn('open_url:', err));
  });
})();
)JS";
  return s;
}

BridgeAnswer bridge_answer(const CommandResult& result) {
  if (!result) return {false, result.error().message};
  // The default error handler would throw on invalid UTF-8, and the page would then get no answer
  // from here.
  return {true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object either, so
  // both cases leave by the next line.
  auto msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return std::nullopt;
  auto k = msg.find("key");
  auto name = msg.find("name");
  // The type is tested before get_ref, which throws on anything but a string. An empty expected
  // key refuses every message; otherwise one carrying "" would match.
  if (k == msg.end() || !k->is_string() || key.empty() || k->get_ref<const std::string&>() != key)
    return std::nullopt;
  if (name == msg.end() || !name->is_string()) return std::nullopt;
  BridgeCall call{name->get<std::string>(), nlohmann::json::object()};
  // Missing args become an empty object, but args that are present are passed on with whatever
  // JSON type they have.
  if (auto args = msg.find("args"); args != msg.end()) call.args = *args;
  return call;
}

// The origin must come without a trailing slash: with one, the character after the prefix would
// already belong to the path and the page would be turned down.
bool is_page_of_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool frame_navigation_allowed(std::string_view uri, std::string_view origin) {
  if (origin.empty()) return false;  // no page of ours, so no frames either
  if (is_page_of_origin(uri, origin)) return true;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, colon));
  // Schemes are case-insensitive, so "HTTPS:" has to pass as well.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace qv
