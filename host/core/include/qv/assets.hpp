#pragma once
// The UI's build output, compiled into the executable: one Brotli-compressed
// entry per file, keyed by the request path ("/index.html", "/assets/...").
#include <span>
#include <string_view>

namespace qv {

struct AssetEntry {
  std::string_view path;    // begins with "/"
  std::string_view brotli;  // the file's bytes, Brotli-compressed
};

class AssetTable {
 public:
  // `sorted_entries` must be sorted by path and outlive the table.
  constexpr explicit AssetTable(std::span<const AssetEntry> sorted_entries) : entries_(sorted_entries) {}

  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// The table generated from the UI build (library qv_assets).
const AssetTable& embedded_assets();
// The player page's build (ui/dist-player): served on a port of its own, so that the service's
// player script runs in an origin other than the app page's.
const AssetTable& embedded_player_assets();

}  // namespace qv
