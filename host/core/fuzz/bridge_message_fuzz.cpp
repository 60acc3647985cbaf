// libFuzzer target: any posted message is read without crashing, and a call is
// accepted only from a JSON object that carries this launch's key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = qv::parse_bridge_message(text, key);
  if (!call) return 0;
  auto msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object() || !msg.contains("key") || msg["key"] != key || msg["name"] != call->name)
    std::abort();
  return 0;
}
