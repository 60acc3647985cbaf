// libFuzzer target: any message on the single-instance socket (any local
// process of the user may write one) decodes without crashing, and a launch it
// decodes to survives being encoded and decoded again unchanged. (A launch
// always carries its program path: a message without arguments reads back with
// one empty argument, the format having no other way to say "none".)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto launch = qv::decode_second_launch(message);
  if (launch.arguments.empty()) return 0;
  const auto again = qv::decode_second_launch(qv::encode_second_launch(launch));
  if (again.working_directory != launch.working_directory || again.arguments != launch.arguments ||
      again.activation_token != launch.activation_token)
    std::abort();
  return 0;
}
