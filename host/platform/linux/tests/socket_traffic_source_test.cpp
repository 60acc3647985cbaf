// The Linux traffic source end to end over a fake /proc and a fake socket listing: which
// sockets count for which process, and the command's answers across samples.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "linux/socket_traffic_source.hpp"

namespace qv {
void PrintTo(const NetworkStats& s, std::ostream* os) { *os << to_json(s).dump(); }
}  // namespace qv

namespace {

namespace fs = std::filesystem;
using qv::NetworkStats;
using Stats = std::vector<NetworkStats>;

qv::sock_diag::Endpoint loopback(std::uint16_t port) {
  qv::sock_diag::Endpoint e;
  e.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  e.port = port;
  return e;
}

qv::sock_diag::TcpSocket tcp(std::uint64_t inode, std::uint16_t local, std::uint16_t remote,
                             std::uint64_t received, std::uint64_t acked) {
  return {inode, loopback(local), loopback(remote), received, acked};
}

class SocketTrafficSource : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-traffic-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    proc_ = tmpl;
    process(100, "quorvista-test", 1, {1, 2, 3});
    process(120, "WebKitNetworkPr", 100, {11, 12});
    process(130, "bwrap", 100, {});
    process(131, "WebKitWebProces", 130, {});
    process(200, "other", 1, {50});
    source_ = qv::make_socket_traffic_source(proc_, 100,
                                             [this]() -> qv::Result<std::vector<qv::sock_diag::TcpSocket>> {
                                               if (!error_.empty()) return qv::fail(qv::Errc::system, error_);
                                               return sockets_;
                                             });
  }
  void TearDown() override { fs::remove_all(proc_); }

  void process(long pid, const std::string& name, long ppid, const std::vector<int>& sockets) {
    const fs::path dir = proc_ / std::to_string(pid);
    fs::create_directories(dir / "fd");
    std::ofstream(dir / "stat") << pid << " (" << name << ") S " << ppid
                                << " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n";
    for (int inode : sockets) socket(pid, inode);
  }
  void socket(long pid, int inode) {
    fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                       proc_ / std::to_string(pid) / "fd" / std::to_string(inode + 10));
  }
  void close(long pid, int inode) {
    fs::remove(proc_ / std::to_string(pid) / "fd" / std::to_string(inode + 10));
  }

  Stats all() {
    auto answer = source_->all_stats();
    EXPECT_TRUE(answer) << answer.error().message;
    return answer.value_or(Stats{});
  }

  fs::path proc_;
  std::vector<qv::sock_diag::TcpSocket> sockets_;
  std::string error_;
  std::unique_ptr<qv::TrafficSource> source_;
};

TEST_F(SocketTrafficSource, CountsTheApplicationsOwnSocketsButNotItsTalkWithItself) {
  sockets_ = {
      tcp(1, 1420, 40000, 600, 90000),        // the page server answering the web engine ...
      tcp(11, 40000, 1420, 90000, 600),       // ... and the engine's end: both left out
      tcp(12, 40001, 17104, 262144, 800),     // the engine fetching from a service
      tcp(12, 40001, 17104, 999999, 999),     // listed twice by a dump: the first counts
      tcp(3, 40002, 4444, 100, 50),           // the host talking to another program
      tcp(50, 40003, 443, 1 << 30, 1 << 20),  // another process's socket
      tcp(0, 40004, 443, 5, 5),               // a socket of no process
  };
  EXPECT_EQ(all(), (Stats{{100, 50, "quorvista-test.100"}, {262144, 800, "WebKitNetworkPr.120"}}));
}

TEST_F(SocketTrafficSource, ASocketClosedBetweenCallsKeepsItsBytesInTheTotal) {
  sockets_ = {tcp(12, 40001, 17104, 262144, 800)};
  EXPECT_EQ(all(), (Stats{{262144, 800, "WebKitNetworkPr.120"}}));

  close(120, 12);
  socket(120, 14);
  sockets_ = {tcp(14, 40005, 17104, 1000, 10)};
  EXPECT_EQ(all(), (Stats{{263144, 810, "WebKitNetworkPr.120"}}));

  // The network process ends: it stays listed with its last total.
  fs::remove_all(proc_ / "120");
  sockets_ = {};
  EXPECT_EQ(all(), (Stats{{263144, 810, "WebKitNetworkPr.120"}}));
}

TEST_F(SocketTrafficSource, FailuresAndAnUnreadableHost) {
  error_ = "Operation not permitted";
  const auto answer = source_->all_stats();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Failed to read socket statistics: Operation not permitted");

  error_.clear();
  fs::remove_all(proc_ / "100");
  EXPECT_EQ(all(), Stats{});
}

// The command as the table registers it, over a socket listing that stalls (a netlink answer
// that does not come): the caller (the UI thread) is never held.
TEST_F(SocketTrafficSource, AStalledSocketListingHoldsNoCaller) {
  std::mutex mutex;
  std::condition_variable wake;
  bool listing = false, released = false;
  std::vector<qv::CommandResult> answers;
  auto stalled =
      qv::make_socket_traffic_source(proc_, 100, [&]() -> qv::Result<std::vector<qv::sock_diag::TcpSocket>> {
        std::unique_lock lock(mutex);
        listing = true;
        wake.notify_all();
        wake.wait(lock, [&] { return released; });
        return std::vector{tcp(11, 5000, 443, 700, 30)};
      });
  const auto command = qv::background_traffic_command(std::move(stalled));

  command(nlohmann::json::object(), [&](qv::CommandResult r) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(r));
    wake.notify_all();
  });
  std::unique_lock lock(mutex);
  wake.wait(lock, [&] { return listing; });
  EXPECT_TRUE(answers.empty()) << "answered while the listing stalls";
  released = true;
  wake.notify_all();
  wake.wait(lock, [&] { return !answers.empty(); });
  ASSERT_TRUE(answers[0]) << answers[0].error().message;
  EXPECT_EQ((*answers[0])[0]["bytes_in"], 700);
}

}  // namespace
