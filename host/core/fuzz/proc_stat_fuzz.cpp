// libFuzzer target: any /proc/<pid>/stat text (a local user picks the process
// name) is read without crashing, and a name is kept only as the text between
// " (" and the last ")".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "linux/proc_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = qv::linux_proc::parse_stat(text);
  if (!entry) return 0;
  const auto open = text.find(" (");
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos ||
      entry->name != text.substr(open + 2, close - open - 2))
    std::abort();
  return 0;
}
