#pragma once
// The host's one reading of UTF-8 (Unicode's well-formed sequences: no overlong
// forms, no surrogates, nothing above U+10FFFF).
#include <string>
#include <string_view>

namespace qv {

// Valid UTF-8 is copied; each maximal invalid subsequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8 throughout (exactly when decode_utf8_lossy
// would return it unchanged).
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv
