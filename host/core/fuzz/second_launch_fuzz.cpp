// libFuzzer target: any message on the single-instance socket (any local
// process of the user may write one) decodes without crashing, and what it
// decodes to survives being encoded and decoded again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto launch = qv::decode_second_launch(message);
  const auto again = qv::decode_second_launch(qv::encode_second_launch(launch));
  if (again.working_directory != launch.working_directory || again.arguments != launch.arguments ||
      again.activation_token != launch.activation_token)
    std::abort();
  return 0;
}
