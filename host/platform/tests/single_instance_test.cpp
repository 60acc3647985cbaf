#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(SecondLaunchMessage, EncodesAndDecodes) {
  struct Case {
    SecondLaunch launch;
    std::string bytes;
  };
  const Case cases[] = {
      {{"/home/u", {"/usr/bin/quorvista"}}, "/home/u\0\0/usr/bin/quorvista"s},
      {{"/home/u", {"/usr/bin/quorvista", "--flag", "x y"}}, "/home/u\0\0/usr/bin/quorvista\0--flag\0x y"s},
      {{"", {"qv"}}, "\0\0qv"s},                      // directory unknown
      {{"/d", {"qv", "", "z"}}, "/d\0\0qv\0\0z"s},  // an empty argument survives
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_second_launch(c.launch), c.bytes);
    SecondLaunch back = decode_second_launch(c.bytes);
    EXPECT_EQ(back.working_directory, c.launch.working_directory);
    EXPECT_EQ(back.arguments, c.launch.arguments);
  }
}

TEST(SecondLaunchMessage, NamesTheSocketFromTheIdentifier) {
  EXPECT_EQ(socket_file_name("com.brinework.quorvista"), "com_brinework_quorvista_si.sock");
  EXPECT_EQ(socket_file_name("a-b.c"), "a_b_c_si.sock");
}

TEST(Utf8, AcceptsOnlyValidText) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"/home/anna", true},   {"/home/J\xc3\xbcrgen", true}, {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true}, {"/home/\xff", false},     {"\xc3", false},
      {"\xc0\xaf", false},        {"\xed\xa0\x80", false},   {"\xf4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-guard-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    socket_ = dir_ / "app_si.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SecondLaunch> launches;
    bool wait_for(std::size_t n) {
      std::unique_lock lock(mutex);
      return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
    }
  };
  SingleInstanceGuard::Handler record(Inbox& inbox) {
    return [&inbox](SecondLaunch l) {
      std::lock_guard lock(inbox.mutex);
      inbox.launches.push_back(std::move(l));
      inbox.arrived.notify_all();
    };
  }

  fs::path dir_;
  fs::path socket_;
};

TEST_F(GuardTest, SecondLaunchHandsOverItsCommandLine) {
  Inbox inbox;
  auto first = SingleInstanceGuard::acquire(socket_, {"/a", {"qv"}}, record(inbox));
  ASSERT_EQ(first->role(), SingleInstanceGuard::Role::primary) << first->diagnostic();
  EXPECT_TRUE(fs::is_socket(socket_));

  auto second = SingleInstanceGuard::acquire(socket_, {"/b", {"qv", "--extra", "arg"}}, nullptr);
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::secondary);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].working_directory, "/b");
  EXPECT_EQ(inbox.launches[0].arguments, (std::vector<std::string>{"qv", "--extra", "arg"}));

  first.reset();
  EXPECT_FALSE(fs::exists(socket_)) << "socket removed on exit";
}

TEST_F(GuardTest, StaleSocketIsReplaced) {
  {  // a socket file nobody listens on, as a killed instance leaves it
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket_));
  Inbox inbox;
  auto guard = SingleInstanceGuard::acquire(socket_, {"/a", {"qv"}}, record(inbox));
  ASSERT_EQ(guard->role(), SingleInstanceGuard::Role::primary) << guard->diagnostic();
  EXPECT_EQ(SingleInstanceGuard::acquire(socket_, {"/c", {"qv"}}, nullptr)->role(),
            SingleInstanceGuard::Role::secondary);
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST_F(GuardTest, SimultaneousLaunchesAgreeOnOnePrimary) {
  Inbox inbox;
  constexpr int kLaunches = 6;
  std::vector<std::unique_ptr<SingleInstanceGuard>> guards(kLaunches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i)
    threads.emplace_back([&, i] { guards[i] = SingleInstanceGuard::acquire(socket_, {"/", {"qv"}}, record(inbox)); });
  for (auto& t : threads) t.join();
  int primaries = 0, secondaries = 0;
  for (auto& g : guards) {
    primaries += g->role() == SingleInstanceGuard::Role::primary;
    secondaries += g->role() == SingleInstanceGuard::Role::secondary;
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(secondaries, kLaunches - 1);
  EXPECT_TRUE(inbox.wait_for(kLaunches - 1));
}

TEST_F(GuardTest, OverlongPathLeavesTheLaunchUnguarded) {
  fs::path deep = dir_ / std::string(120, 'x');
  auto guard = SingleInstanceGuard::acquire(deep, {"/", {"qv"}}, nullptr);
  EXPECT_EQ(guard->role(), SingleInstanceGuard::Role::unguarded);
  EXPECT_NE(guard->diagnostic().find("too long"), std::string::npos) << guard->diagnostic();
}

TEST_F(GuardTest, RendezvousIsAPrivateDirectoryOfThisUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  std::string error;

  fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(rendezvous_directory("qv.test", error), runtime);

  // A runtime directory others can enter is not used: fall back to /tmp/<id>-<uid>.
  ::chmod(runtime.c_str(), 0755);
  fs::path fallback = rendezvous_directory("qv.test", error);
  EXPECT_EQ(fallback, fs::path("/tmp") / ("qv.test-" + std::to_string(::getuid()))) << error;
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(fallback);

  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qv
