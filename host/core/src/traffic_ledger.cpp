/*
 * Turns successive samples of per-socket byte counters into running totals per process. Taking a
 * sample first banks the bytes of sockets their process no longer lists, then updates or opens
 * those it does. A total is the banked bytes plus what each open socket has moved since its
 * starting point, which lets a socket that changes process carry on from its last reading.
 */
#include "qv/traffic_ledger.hpp"

#include <algorithm>
#include <set>

namespace qv {

// Gives an index because adding another process may move the entries; record() collects every
// index before it takes a reference.
std::size_t TrafficLedger::process(const ProcessSockets& seen) {
  auto it = std::find_if(processes_.begin(), processes_.end(),
                         [&](const Process& p) { return p.key == seen.process; });
  if (it == processes_.end()) {
    processes_.push_back(Process{seen.process, seen.name, 0, 0, {}});
    return processes_.size() - 1;
  }
  it->name = seen.name;
  return static_cast<std::size_t>(it - processes_.begin());
}

void TrafficLedger::record(const std::vector<ProcessSockets>& sample) {
  // Age counts samples: an entry starts at 0 when its socket closes and is dropped once past
  // kRememberClosedFor.
  for (auto it = recently_closed_.begin(); it != recently_closed_.end();)
    it = ++it->second.age > kRememberClosedFor ? recently_closed_.erase(it) : std::next(it);

  // A socket listed under two processes (inherited, or handed over) counts for the first only.
  std::set<std::uint64_t> claimed;
  std::vector<std::vector<const SocketBytes*>> listed(sample.size());
  for (std::size_t i = 0; i < sample.size(); ++i)
    for (const auto& s : sample[i].sockets)
      if (claimed.insert(s.socket).second) listed[i].push_back(&s);

  // First every socket that went away, so that one moving to another process within this
  // sample is found among the closed ones below.
  std::vector<std::size_t> procs;
  for (std::size_t i = 0; i < sample.size(); ++i) procs.push_back(process(sample[i]));
  // A process missing from the sample is not visited, so its sockets stay open and its total
  // stands.
  for (std::size_t i = 0; i < sample.size(); ++i) {
    Process& p = processes_[procs[i]];
    std::set<std::uint64_t> now;
    for (const auto* s : listed[i]) now.insert(s->socket);
    for (auto it = p.open.begin(); it != p.open.end();) {
      if (now.contains(it->first)) {
        ++it;
        continue;
      }
      const OpenSocket& o = it->second;
      p.closed_in += o.seen_in - o.from_in;
      p.closed_out += o.seen_out - o.from_out;
      recently_closed_[it->first] = ClosedSocket{o.seen_in, o.seen_out, 0};
      it = p.open.erase(it);
    }
  }

  for (std::size_t i = 0; i < sample.size(); ++i) {
    Process& p = processes_[procs[i]];
    for (const auto* s : listed[i]) {
      auto open = p.open.find(s->socket);
      if (open != p.open.end()) {
        OpenSocket& o = open->second;
        if (s->bytes_in >= o.seen_in && s->bytes_out >= o.seen_out) {
          o.seen_in = s->bytes_in;
          o.seen_out = s->bytes_out;
          continue;
        }
        // Counters never go down on one socket: this is a new socket under a reused id.
        p.closed_in += o.seen_in - o.from_in;
        p.closed_out += o.seen_out - o.from_out;
        // With 900 seen and 40 now, the 900 less its starting point is banked and the new socket
        // counts all 40.
        o = OpenSocket{s->bytes_in, s->bytes_out, 0, 0};
        continue;
      }
      OpenSocket o{s->bytes_in, s->bytes_out, 0, 0};
      // A socket closed at 500 and listed here at 700 starts from 500, adding 200 to this process.
      // At 100 it must be a new socket, so it starts from 0.
      if (auto closed = recently_closed_.find(s->socket); closed != recently_closed_.end()) {
        if (s->bytes_in >= closed->second.last_in && s->bytes_out >= closed->second.last_out) {
          o.from_in = closed->second.last_in;
          o.from_out = closed->second.last_out;
        }
        recently_closed_.erase(closed);
      }
      p.open.emplace(s->socket, o);
    }
  }
}

NetworkStats TrafficLedger::stats_of(const Process& p) {
  NetworkStats stats{p.closed_in, p.closed_out, p.name + "." + std::to_string(p.key.pid)};
  for (const auto& [id, o] : p.open) {
    stats.bytes_in += o.seen_in - o.from_in;
    stats.bytes_out += o.seen_out - o.from_out;
  }
  return stats;
}

std::vector<NetworkStats> TrafficLedger::totals() const {
  std::vector<NetworkStats> all;
  for (const auto& p : processes_) all.push_back(stats_of(p));
  return all;
}

}  // namespace qv
