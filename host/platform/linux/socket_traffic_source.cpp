#include "linux/socket_traffic_source.hpp"

#include <unistd.h>

#include <map>
#include <set>

#include "linux/proc_tree.hpp"
#include "qv/traffic_ledger.hpp"
#include "traffic_source.hpp"

namespace qv {

namespace {

class SocketTrafficSource final : public TrafficSource {
 public:
  SocketTrafficSource(std::filesystem::path proc, long root, SocketLister list_sockets)
      : proc_(std::move(proc)), root_(root), list_sockets_(std::move(list_sockets)) {}

  TrafficAnswer all_stats() override {
    if (auto sampled = sample(); !sampled) return fail(std::move(sampled.error()));
    std::vector<NetworkStats> list;
    for (auto& stats : ledger_.totals())
      if (stats.bytes_in != 0 || stats.bytes_out != 0) list.push_back(std::move(stats));
    return list;
  }

 private:
  // Takes one sample into the ledger, or says why not.
  Result<> sample() {
    std::vector<ProcessSockets> processes;
    std::map<std::uint64_t, std::size_t> owner;  // socket inode -> index in `processes`
    for (const auto& entry : linux_proc::process_tree(proc_, root_)) {
      auto inodes = linux_proc::socket_inodes(proc_, entry.pid);
      if (!inodes) continue;  // ended meanwhile, or not readable: its total stays as it was
      for (auto inode : *inodes) owner.emplace(inode, processes.size());
      processes.push_back({{entry.pid, entry.start_time}, entry.name, {}});
    }

    const auto sockets = list_sockets_();
    if (!sockets)
      return fail(sockets.error().code, "Failed to read socket statistics: " + sockets.error().message);

    // A dump is no snapshot and may list a socket twice: the first listing counts.
    std::map<std::uint64_t, const sock_diag::TcpSocket*> ours;
    for (const auto& s : *sockets)
      if (s.inode != 0 && owner.contains(s.inode)) ours.emplace(s.inode, &s);
    // A connection between two of the application's own processes (the page server and the
    // web engine loading the page from it) is no download: both of its ends are left out.
    std::set<sock_diag::Endpoint> own_ends;
    for (const auto& [inode, s] : ours) own_ends.insert(s->local);
    for (const auto& [inode, s] : ours) {
      if (own_ends.contains(s->remote)) continue;
      processes[owner.at(inode)].sockets.push_back({inode, s->bytes_received, s->bytes_acked});
    }
    ledger_.record(processes);
    return {};
  }

  std::filesystem::path proc_;
  long root_;
  SocketLister list_sockets_;
  TrafficLedger ledger_;
};

}  // namespace

std::unique_ptr<TrafficSource> make_socket_traffic_source(std::filesystem::path proc, long root,
                                                          SocketLister list_sockets) {
  return std::make_unique<SocketTrafficSource>(std::move(proc), root, std::move(list_sockets));
}

std::unique_ptr<TrafficSource> make_traffic_source() {
  return make_socket_traffic_source("/proc", static_cast<long>(::getpid()), sock_diag::dump_tcp_sockets);
}

}  // namespace qv
