// The walk of the host's process tree and of a process's sockets, against a fake /proc.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "linux/proc_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace lp = qv::linux_proc;

// A /proc/<pid>/stat line as the kernel writes it, up to field 22 (starttime) and beyond.
std::string stat_line(long pid, const std::string& name, long ppid, unsigned long start) {
  // The parent is field 4, and the 17 fixed values after it fill fields 5 to 21, so adding or
  // dropping one would move `start` out of field 22.
  return std::to_string(pid) + " (" + name + ") S " + std::to_string(ppid) +
         " 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 " + std::to_string(start) +
         " 1000000 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

// Gives each test its own temporary directory in the shape of /proc, filled through process() and
// fd() and deleted again afterwards.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-proc-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The fd directory is made even for a process that gets no descriptors, so its socket list is
  // empty rather than unreadable. A second call for the same pid replaces the stat line.
  void process(long pid, const std::string& name, long ppid, unsigned long start = 1000) {
    fs::create_directories(root_ / std::to_string(pid) / "fd");
    std::ofstream(root_ / std::to_string(pid) / "stat") << stat_line(pid, name, ppid, start);
  }
  void fd(long pid, int n, const std::string& target) {
    // The target need not exist: "socket:[111]" is a dangling link, and only its text matters.
    // process() must have made the fd directory first.
    fs::create_symlink(target, root_ / std::to_string(pid) / "fd" / std::to_string(n));
  }

  fs::path root_;
};

TEST(ProcStat, ReadsPidNameParentAndStartTime) {
  auto e = lp::parse_stat(stat_line(4242, "quorvista-test", 17, 987654));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->pid, 4242);
  EXPECT_EQ(e->name, "quorvista-test");
  EXPECT_EQ(e->ppid, 17);
  EXPECT_EQ(e->start_time, 987654u);

  // A name with spaces and parentheses ends at the last ")".
  e = lp::parse_stat(stat_line(9, "a) (b c)", 3, 5));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "a) (b c)");
  EXPECT_EQ(e->ppid, 3);
  EXPECT_EQ(e->start_time, 5u);

  // The last line has all 22 fields, so only its parent "-z" can be what rejects it; the others
  // stop early or have a pid that is no number.
  for (const char* broken : {"", "12", "12 (x", "x (y) S 1", "12 (y) S 1 1 1",
                             "12 (y) S -z 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 7"})
    EXPECT_FALSE(lp::parse_stat(broken)) << broken;
}

TEST(SocketLink, OnlySocketTargetsGiveAnInode) {
  EXPECT_EQ(lp::socket_inode_of_link("socket:[123456]"), 123456u);
  // The near misses cover no digits, no closing bracket, a trailing letter, a sign, and a number
  // too large for 64 bits.
  for (const char* other : {"pipe:[5]", "/dev/null", "anon_inode:[eventfd]", "socket:[]", "socket:[12",
                            "socket:[1x]", "socket:[-1]", "socket:[99999999999999999999999]"})
    EXPECT_FALSE(lp::socket_inode_of_link(other)) << other;
}

TEST_F(FakeProc, TheTreeIsTheRootAndItsDescendantsOnly) {
  process(1, "init", 0);
  process(100, "quorvista", 1, 500);
  process(130, "bwrap", 100);
  process(131, "WebKitWebProces", 130);  // sandboxed: a grandchild
  process(120, "WebKitNetworkPr", 100);
  process(200, "firefox", 1);  // not ours, however busy
  process(201, "child of other", 200);
  fs::create_directories(root_ / "self");  // not a process
  fs::create_directories(root_ / "150");   // ended before its stat was read
  process(160, "wrong pid inside", 100);
  // Directory 160 now holds a stat line for pid 161, a child of 100. Neither number may show up in
  // the tree below.
  std::ofstream(root_ / "160" / "stat") << stat_line(161, "liar", 100, 1);

  std::vector<std::pair<long, std::string>> got;
  for (const auto& e : lp::process_tree(root_, 100)) got.emplace_back(e.pid, e.name);
  // Order counts here: the root comes first, and 120 stands before 130 although it was created
  // later.
  EXPECT_EQ(got,
            (std::vector<std::pair<long, std::string>>{
                {100, "quorvista"}, {120, "WebKitNetworkPr"}, {130, "bwrap"}, {131, "WebKitWebProces"}}));
  EXPECT_EQ(lp::process_tree(root_, 100).front().start_time, 500u);
  EXPECT_TRUE(lp::process_tree(root_, 999).empty());
}

// With the kernel's lists of children, only the listed processes are read: a process of the
// system that is not the application's (even one whose stat claims it) is never looked at.
TEST_F(FakeProc, ListedChildrenAreFollowedOverEveryThread) {
  auto children = [&](long pid, long tid, const std::string& list) {
    fs::create_directories(root_ / std::to_string(pid) / "task" / std::to_string(tid));
    std::ofstream(root_ / std::to_string(pid) / "task" / std::to_string(tid) / "children") << list;
  };
  process(100, "quorvista", 1, 500);
  children(100, 100, "120 ");
  children(100, 104, "130 999 ");  // a thread's children count too; 999 has ended
  process(120, "WebKitNetworkPr", 100);
  children(120, 120, "");
  process(130, "bwrap", 100);
  children(130, 130, "131 ");
  process(131, "WebKitWebProces", 130);
  children(131, 131, "");
  process(200, "claims to be ours", 100);  // listed by no one
  children(200, 200, "");

  std::vector<std::pair<long, std::string>> got;
  for (const auto& e : lp::process_tree(root_, 100)) got.emplace_back(e.pid, e.name);
  EXPECT_EQ(got,
            (std::vector<std::pair<long, std::string>>{
                {100, "quorvista"}, {120, "WebKitNetworkPr"}, {130, "bwrap"}, {131, "WebKitWebProces"}}));
}

// 10 and 11 name each other as parent, so the walk ends only if it takes each pid once.
TEST_F(FakeProc, ParentLoopsEndTheWalk) {
  process(10, "a", 11);
  process(11, "b", 10);
  EXPECT_EQ(lp::process_tree(root_, 10).size(), 2u);
}

TEST_F(FakeProc, SocketsAreTheSocketLinksUnderFd) {
  process(100, "quorvista", 1);
  fd(100, 0, "/dev/null");
  fd(100, 3, "socket:[111]");
  fd(100, 4, "pipe:[9]");
  fd(100, 7, "socket:[222]");
  fd(100, 8, "anon_inode:[eventfd]");
  auto inodes = lp::socket_inodes(root_, 100);
  ASSERT_TRUE(inodes);
  // Directory entries come in no fixed order.
  std::sort(inodes->begin(), inodes->end());
  EXPECT_EQ(*inodes, (std::vector<std::uint64_t>{111, 222}));

  process(101, "no sockets", 100);
  // The two results differ for the traffic source: it records a process with an empty list, but
  // skips one without a list.
  EXPECT_EQ(lp::socket_inodes(root_, 101), std::vector<std::uint64_t>{});
  EXPECT_EQ(lp::socket_inodes(root_, 555), std::nullopt);  // gone, or not ours to read
}

// The real /proc: this process holds the socket it just opened.
TEST(RealProc, FindsThisProcessAndItsSocket) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(s, &st), 0);
  const auto tree = lp::process_tree("/proc", ::getpid());
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree.front().pid, ::getpid());
  // Read while `s` is still open, because closing it removes its link from /proc/<pid>/fd.
  const auto inodes = lp::socket_inodes("/proc", ::getpid());
  ::close(s);
  ASSERT_TRUE(inodes);
  EXPECT_NE(std::find(inodes->begin(), inodes->end(), st.st_ino), inodes->end());
}

}  // namespace
