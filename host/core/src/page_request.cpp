// From a request target to the asset that answers it.
#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "qv/page_server.hpp"
#include "qv/utf8.hpp"

namespace qv {

namespace {

bool is_uri_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_scheme_start(std::string_view s, std::size_t& after_colon) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == ':') {
      after_colon = i + 1;
      return true;
    }
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string_view until_query(std::string_view s) { return s.substr(0, s.find_first_of("?#")); }

// The path part of the target; the whole text when it is not a URI we can read.
std::string_view target_path(std::string_view target) {
  for (unsigned char c : target) {
    if (!is_uri_char(c)) return target;
  }
  if (target.starts_with('/')) return until_query(target);
  if (target == "*") return target;
  std::size_t rest = 0;
  if (is_scheme_start(target, rest) && target.substr(rest).starts_with("//")) {
    auto after = target.substr(rest + 2);
    auto path_start = after.find_first_of("/?#");
    if (path_start == std::string_view::npos || after[path_start] != '/') return "/";
    return until_query(after.substr(path_start));
  }
  return target;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  return decode_utf8_lossy(bytes);
}

}  // namespace

std::string request_name(std::string_view target) {
  auto path = target_path(target);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::optional<std::string> decompress_asset(std::string_view brotli) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(brotli.size());
  auto* next_in = reinterpret_cast<const uint8_t*>(brotli.data());
  std::size_t avail_in = brotli.size();
  for (;;) {
    // No output buffer of our own: the decoder writes into its ring buffer and
    // hands out what it has, which saves a copy per chunk.
    std::size_t avail_out = 0;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(state.get())) {
      std::size_t size = 0;
      const uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
      out.append(reinterpret_cast<const char*>(chunk), size);
    }
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // trailing bytes after the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      default:  // error, or the data ends before the stream does
        return std::nullopt;
    }
  }
}

std::optional<PageResponse> resolve_page_request(const AssetTable& assets, std::string_view target) {
  const std::string name = request_name(target);
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const AssetEntry* entry = assets.find(key);
    if (entry == nullptr) continue;
    auto body = decompress_asset(entry->brotli);
    if (!body) continue;  // a damaged entry counts as absent
    // A fallback is typed as the file it found (the index page: "text/html"),
    // never by the name asked for: "/missing.svg" is no image.
    const bool exact = key.size() == name.size() + 1;
    auto type = content_type_for(exact ? std::string_view(name) : std::string_view(key).substr(1), *body);
    return PageResponse{std::move(type), std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace qv
