#pragma once
// Running byte totals per process, built from samples of per-socket counters.
//
// A socket's counters vanish with the socket, so a process's total taken as the sum over the
// sockets it holds now would go down whenever one closes. The ledger keeps the last values seen
// of every socket that went away in its process's total, so a total never goes down, and a
// process that has ended stays listed with its last total. Platform-free: a backend turns
// whatever the system offers into `ProcessSockets`.
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qv/traffic.hpp"

namespace qv {

// A process, told apart from a later one that reuses its id by its start time.
struct ProcessKey {
  long pid = 0;
  std::uint64_t start_time = 0;
  auto operator<=>(const ProcessKey&) const = default;
};

// One socket's cumulative counters as the system reports them now.
struct SocketBytes {
  std::uint64_t socket = 0;  // an id unique among open sockets (on Linux its inode)
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

// One process in a sample: the sockets it holds at that moment.
struct ProcessSockets {
  ProcessKey process;
  std::string name;  // reported as "name.pid"
  std::vector<SocketBytes> sockets;
};

class TrafficLedger {
 public:
  // Folds in one sample. A process in it that no longer lists a socket has closed it. A
  // process missing from it keeps its total as it was (it has ended, or could not be read).
  void record(const std::vector<ProcessSockets>& sample);

  // Every process ever recorded, in the order first seen.
  std::vector<NetworkStats> totals() const;

  // How many samples a closed socket's last values are remembered: a socket that shows up
  // again within them (a system listing that missed it once, or a socket handed to another
  // process) only adds what it moved since, instead of its whole history a second time.
  static constexpr int kRememberClosedFor = 4;

 private:
  struct OpenSocket {
    std::uint64_t seen_in = 0, seen_out = 0;  // last values seen
    std::uint64_t from_in = 0, from_out = 0;  // what was already counted elsewhere
  };
  struct Process {
    ProcessKey key;
    std::string name;
    std::uint64_t closed_in = 0, closed_out = 0;  // what closed sockets moved
    std::map<std::uint64_t, OpenSocket> open;
  };
  struct ClosedSocket {
    std::uint64_t last_in = 0, last_out = 0;
    int age = 0;  // samples since it was last seen
  };

  static NetworkStats stats_of(const Process& p);
  std::size_t process(const ProcessSockets& seen);  // index in processes_, added if new

  std::vector<Process> processes_;
  std::map<std::uint64_t, ClosedSocket> recently_closed_;
};

}  // namespace qv
