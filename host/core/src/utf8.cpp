#include "qv/utf8.hpp"

namespace qv {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at bytes[i] (a byte of 0x80
// or above), or 0 when it is not one; `fine` then says how many of its bytes
// were fine before it went wrong (at least 1): the maximal invalid subsequence.
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& fine) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char b = s[i];
  // Length of the sequence and the allowed range of its second byte
  // (excludes overlong forms, surrogates and values above U+10FFFF).
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  }
  fine = 1;
  if (len == 0) return 0;
  while (fine < len && i + fine < n) {
    const unsigned char c = s[i + fine];
    const bool ok = fine == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++fine;
  }
  return fine == len ? len : 0;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    std::size_t fine = 0;
    if (std::size_t len = sequence_at(bytes, i, fine)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += fine;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t fine = 0;
    const std::size_t len = sequence_at(bytes, i, fine);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace qv
