#pragma once
#include <string>
#include <string_view>

namespace qv {

// Valid UTF-8 is copied; each maximal invalid subsequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace qv
