// libFuzzer target: any bytes a client sends are read as a request head
// without crashing, and a head that is accepted has a method and a target.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../src/http_request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const auto end = qv::find_head_end(received);
  if (!end) return 0;
  if (*end > received.size()) std::abort();
  qv::RequestHead head;
  if (qv::parse_request_head(received.substr(0, *end), head) == 0 &&
      (head.method.empty() || head.target.empty()))
    std::abort();
  return 0;
}
