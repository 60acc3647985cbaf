/*
 * Walks a process and its descendants breadth first, and reads socket inodes out of a process's
 * descriptor links. The tree walk first probes the root's child lists and, when there are none,
 * builds a parent-to-children index from the stat files of the whole proc directory. Both routes
 * get their entries through the same stat parser. Processes may vanish at any moment, so failed
 * reads become nullopt or a skipped item. No state is kept between calls.
 */
#include "linux/proc_tree.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <fstream>
#include <map>
#include <set>

namespace qv::linux_proc {

namespace {

// The whole text must be the number: "12x", " 12", an empty string or a value too large for T
// gives nullopt.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads into a fixed buffer instead of asking for a size, since files under /proc report size 0.
  // Anything past 4096 bytes is cut off.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<ProcessEntry> parse_stat(std::string_view text) {
  const auto open = text.find(" (");
  const auto close = text.rfind(')');
  // The last ")" has to come after the opening " (", or the name's length below would wrap around.
  // For "7 (a) b) S", open is 1 and close is 7, so the name is the 4 characters "a) b".
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
    return std::nullopt;
  ProcessEntry entry;
  const auto pid = number<long>(text.substr(0, open));
  if (!pid) return std::nullopt;
  entry.pid = *pid;
  entry.name = std::string(text.substr(open + 2, close - open - 2));

  // Fields after the name, counted from 3 as in proc(5): 3 state, 4 ppid, ..., 22 starttime.
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty() && fields.size() < 20) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    // At a newline or the end of the text nothing would be consumed, so without this stop a
    // newline would fill the list with empty fields.
    if (end == 0) break;
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (fields.size() < 20) return std::nullopt;
  // Index 0 holds field 3, so field n sits at n - 3: ppid (4) at 1, starttime (22) at 19.
  const auto ppid = number<long>(fields[1]);
  const auto start = number<std::uint64_t>(fields[19]);
  if (!ppid || !start) return std::nullopt;
  entry.ppid = *ppid;
  entry.start_time = *start;
  return entry;
}

namespace {

std::optional<ProcessEntry> read_entry(const std::filesystem::path& proc, long pid) {
  const auto text = read_small_file(proc / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;  // ended meanwhile
  auto entry = parse_stat(*text);
  if (!entry || entry->pid != pid) return std::nullopt;
  return entry;
}

// The children the kernel lists for `pid`, over all its threads (task/<tid>/children); nullopt
// when it keeps no such lists (a kernel built without them) or `pid` has ended.
std::optional<std::vector<long>> listed_children(const std::filesystem::path& proc, long pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc / std::to_string(pid) / "task", ec);
  if (ec) return std::nullopt;
  std::vector<long> kids;
  // Tells "no children" from "no lists": one children file that opens, even an empty one, makes
  // the result a vector instead of nullopt.
  bool listed = false;
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "children");
    if (!in) continue;
    listed = true;
    for (long kid; in >> kid;) kids.push_back(kid);
  }
  if (!listed) return std::nullopt;
  // Each thread has its own list, so the joined result needs sorting to be in pid order.
  std::sort(kids.begin(), kids.end());
  return kids;
}

// Every process of the system, with who started it: when the kernel lists no children.
std::vector<ProcessEntry> scanned_tree(const std::filesystem::path& proc, long root) {
  std::map<long, ProcessEntry> all;
  std::multimap<long, long> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    // Skips entries that are not processes, such as "self" or "meminfo".
    const auto pid = number<long>(it->path().filename().string());
    if (!pid) continue;
    auto entry = read_entry(proc, *pid);
    if (!entry) continue;
    children.emplace(entry->ppid, entry->pid);
    all.emplace(*pid, std::move(*entry));
  }

  std::vector<ProcessEntry> tree;
  if (!all.contains(root)) return tree;
  // The entries are read at different moments, so parent links may not form a clean tree. Queuing
  // a pid once keeps the walk finite.
  std::set<long> visited{root};
  std::deque<long> queue{root};
  while (!queue.empty()) {
    const long pid = queue.front();
    queue.pop_front();
    // Cannot throw: root was checked above, and each pid in children was also put in all, because
    // read_entry only returns an entry whose pid matches.
    tree.push_back(all.at(pid));
    auto [first, last] = children.equal_range(pid);
    std::vector<long> kids;
    for (auto it = first; it != last; ++it) kids.push_back(it->second);
    std::sort(kids.begin(), kids.end());
    for (long kid : kids)
      if (visited.insert(kid).second) queue.push_back(kid);
  }
  return tree;
}

}  // namespace

std::vector<ProcessEntry> process_tree(const std::filesystem::path& proc, long root) {
  // The kernel's lists of each process's children: only the application's own processes
  // are read, however many the system runs.
  if (!listed_children(proc, root)) return scanned_tree(proc, root);
  std::vector<ProcessEntry> tree;
  std::set<long> visited{root};
  std::deque<long> queue{root};
  while (!queue.empty()) {
    const long pid = queue.front();
    queue.pop_front();
    auto entry = read_entry(proc, pid);
    if (!entry) continue;  // ended during the walk
    tree.push_back(std::move(*entry));
    // A process that ended after its entry was read counts as childless. value_or returns the
    // vector by value, which keeps it alive for the whole loop.
    for (long kid : listed_children(proc, pid).value_or(std::vector<long>{}))
      if (visited.insert(kid).second) queue.push_back(kid);
  }
  return tree;
}

std::optional<std::uint64_t> socket_inode_of_link(std::string_view target) {
  constexpr std::string_view prefix = "socket:[";
  if (!target.starts_with(prefix) || !target.ends_with(']')) return std::nullopt;
  // For "socket:[12345]" the length is 14 - 8 - 1 = 5. "socket:[]" leaves an empty text and so
  // gives nullopt.
  return number<std::uint64_t>(target.substr(prefix.size(), target.size() - prefix.size() - 1));
}

std::optional<std::vector<std::uint64_t>> socket_inodes(const std::filesystem::path& proc, long pid) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc / std::to_string(pid) / "fd", ec);
  if (ec) return std::nullopt;
  std::vector<std::uint64_t> inodes;
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which the loop condition tests, so one closed descriptor does not end
    // the walk.
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(it->path(), link_error);
    if (link_error) continue;  // closed meanwhile
    if (auto inode = socket_inode_of_link(target.native())) inodes.push_back(*inode);
  }
  // A listing that broke off gives nullopt, not a partial list.
  if (ec) return std::nullopt;
  return inodes;
}

}  // namespace qv::linux_proc
