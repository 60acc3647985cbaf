#pragma once
// An asset table built in the test from plain texts, so a test can hold a
// damaged entry or lack the index page.
#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qv/assets.hpp"

namespace qv::testing {

inline std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class FixtureTable {
 public:
  // path -> stored bytes (already compressed, or deliberately not)
  explicit FixtureTable(const std::map<std::string, std::string>& stored) {
    for (const auto& [path, data] : stored) {
      keys_.push_back(path);
      data_.push_back(data);
      entries_.push_back({keys_.back(), data_.back()});
    }
    table_ = AssetTable(std::span<const AssetEntry>(entries_));
  }
  FixtureTable(const FixtureTable&) = delete;
  const AssetTable& table() const { return table_; }

 private:
  std::deque<std::string> keys_, data_;  // stable addresses for the views
  std::vector<AssetEntry> entries_;
  AssetTable table_{{}};
};

inline const std::string kIndexHtml =
    "<!doctype html>\n<html lang=\"en\"><head><title>x</title></head><body><div "
    "id=\"root\"></div></body></html>\n";

}  // namespace qv::testing
