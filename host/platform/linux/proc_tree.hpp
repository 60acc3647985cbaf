#pragma once
// The application's processes and the sockets they hold, read from a /proc tree (a parameter,
// so tests walk a fake one in a temporary directory).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::linux_proc {

struct ProcessEntry {
  long pid = 0;
  long ppid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot: tells a reused pid apart
  std::string name;              // the kernel's short name (comm, at most 15 bytes)
};

// Parses the text of /proc/<pid>/stat: "pid (name) state ppid ... starttime ...". The name
// may hold spaces and parentheses: it ends at the last ")".
std::optional<ProcessEntry> parse_stat(std::string_view text);

// `root` and its descendants, `root` first, then level by level in pid order. Processes that
// end during the walk, or cannot be read, are left out. Empty when `root` cannot be read.
// Found through the kernel's lists of each one's children (task/<tid>/children), reading no
// other process; a kernel without those lists has every process read for its parent instead.
std::vector<ProcessEntry> process_tree(const std::filesystem::path& proc, long root);

// The inodes of the sockets `pid` holds open ("socket:[N]" links under fd/); empty when
// none, nullopt when the process cannot be read (ended, or not ours to look at).
std::optional<std::vector<std::uint64_t>> socket_inodes(const std::filesystem::path& proc, long pid);

// "socket:[12345]" -> 12345; anything else -> nullopt.
std::optional<std::uint64_t> socket_inode_of_link(std::string_view target);

}  // namespace qv::linux_proc
