/*
 * Looks an asset up by its exact path with a binary search, which needs `entries_` sorted by path.
 */
#include "qv/assets.hpp"

#include <algorithm>

namespace qv {

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

}  // namespace qv
