/*
 * Pins down how a second start of the program hands its command line to the one already running.
 * The first tests check the byte form of a launch message, with encoding and decoding as inverses.
 * The rest use GuardTest, which gives a test its own temporary directory and socket path, so real
 * sockets and threads can run without meeting a running program. There,
 * SingleInstanceGuard::acquire either takes the primary role and feeds its handler, or delivers
 * its launch and becomes secondary. The handler stores launches in an Inbox, and tests wait on
 * that before they look at what was heard.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "qv/fd.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The directory ends with two NULs, and one NUL separates arguments. An empty argument therefore
// shows as two NULs in a row: "qv", "", "z" becomes qv\0\0z. Decoding must split at the first
// double NUL only, or that argument would be taken for another boundary.
TEST(SecondLaunchMessage, EncodesAndDecodes) {
  struct Case {
    SecondLaunch launch;
    std::string bytes;
  };
  const Case cases[] = {
      {{"/home/u", {"/usr/bin/quorvista"}}, "/home/u\0\0/usr/bin/quorvista"s},
      {{"/home/u", {"/usr/bin/quorvista", "--flag", "x y"}}, "/home/u\0\0/usr/bin/quorvista\0--flag\0x y"s},
      {{"", {"qv"}}, "\0\0qv"s},                    // directory unknown
      {{"/d", {"qv", "", "z"}}, "/d\0\0qv\0\0z"s},  // an empty argument survives
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_second_launch(c.launch), c.bytes);
    SecondLaunch back = decode_second_launch(c.bytes);
    EXPECT_EQ(back.working_directory, c.launch.working_directory);
    EXPECT_EQ(back.arguments, c.launch.arguments);
  }
}

TEST(SecondLaunchMessage, CarriesTheActivationTokenAfterTheArguments) {
  const SecondLaunch launch{"/d", {"qv", "", "x"}, "host-1234_TIME5678"};
  const std::string bytes = encode_second_launch(launch);
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // "ac" of "activation" would join it.
  EXPECT_EQ(bytes,
            "/d\0\0qv\0\0x\0\0\x01"
            "activation-token=host-1234_TIME5678"s);
  SecondLaunch back = decode_second_launch(bytes);
  EXPECT_EQ(back.arguments, launch.arguments);
  EXPECT_EQ(back.activation_token, launch.activation_token);
  // Without a token the message is exactly the old one.
  EXPECT_EQ(encode_second_launch({"/d", {"qv"}, ""}), "/d\0\0qv"s);
  // A marker that carries no token is an argument like any other, so the launch reads back the
  // same after it is written again (a token-like argument before it stays an argument).
  const std::string empty = "/d\0\0qv\0\0\x01activation-token=L\0\0\x01activation-token="s;
  back = decode_second_launch(empty);
  EXPECT_EQ(back.activation_token, "");
  EXPECT_EQ(decode_second_launch(encode_second_launch(back)).arguments, back.arguments);
}

// The message without the long argument takes 29 bytes: 6 for "/d", two NULs and "qv", then 23 for
// the token part. Adding "b" would make 31, still under 40, yet only "qv" is expected. So
// arguments stop at the first one that does not fit, and the token keeps its room.
TEST(SecondLaunchMessage, LeavesOutArgumentsThatDoNotFit) {
  const SecondLaunch launch{"/d", {"qv", std::string(100, 'a'), "b"}, "tok"};
  SecondLaunch back = decode_second_launch(encode_second_launch(launch, 40));
  EXPECT_EQ(back.working_directory, "/d");
  EXPECT_EQ(back.arguments, std::vector<std::string>{"qv"});
  EXPECT_EQ(back.activation_token, "tok");
  EXPECT_LE(encode_second_launch(launch, 40).size(), 40u);
}

// Dots and hyphens both turn into underscores, so two identifiers that differ only there share a
// socket name.
TEST(SecondLaunchMessage, NamesTheSocketFromTheIdentifier) {
  EXPECT_EQ(socket_file_name("com.brinework.quorvista"), "com_brinework_quorvista_si.sock");
  EXPECT_EQ(socket_file_name("a-b.c"), "a_b_c_si.sock");
}

class GuardTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into its argument, which is why the template is a writable
  // array. The socket path is only computed here; nothing exists at it until a test binds or
  // acquires it.
  void SetUp() override {
    char tmpl[] = "/tmp/qv-guard-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    socket_ = dir_ / "app_si.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Meeting point of the listener's handler and the test thread. Launches are added under the
  // mutex, and wait_for returns false if fewer than n have come within five seconds, so a lost
  // message fails the test and does not hang it.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SecondLaunch> launches;
    bool wait_for(std::size_t n) {
      std::unique_lock lock(mutex);
      return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
    }
  };
  // The handler keeps a reference to the inbox, so the inbox must outlive the guard. Tests declare
  // it before the guard, which makes it the later one to be destroyed.
  SingleInstanceGuard::Handler record(Inbox& inbox) {
    return [&inbox](SecondLaunch l) {
      std::lock_guard lock(inbox.mutex);
      inbox.launches.push_back(std::move(l));
      inbox.arrived.notify_all();
    };
  }

  sockaddr_un address() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy has no bounds check and relies on the short fixture path: 32 characters and the
    // NUL, well within sun_path.
    std::strcpy(addr.sun_path, socket_.c_str());
    return addr;
  }
  // A connection to the guard's socket from a sender that is no launch.
  Fd connect_peer() const {
    Fd peer(socket_cloexec(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un addr = address();
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(::connect(peer.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return peer;
  }

  fs::path dir_;
  fs::path socket_;
};

// Every way a second message reaches the running instance: each is heard as a whole
// message, and an over-long one is cut rather than refused.
TEST_F(GuardTest, SecondLaunchesHandOverTheirMessage) {
  // Builds a sender that goes through the whole acquire path. It has no handler to give, because
  // it must end up secondary while the first guard lives.
  auto launch = [this](SecondLaunch l) {
    return [this, l] {
      auto second = SingleInstanceGuard::acquire(socket_, l, nullptr);
      EXPECT_EQ(second->role(), SingleInstanceGuard::Role::secondary) << second->diagnostic();
    };
  };
  SecondLaunch huge{"/b", {"qv"}, "token-1"};
  for (int i = 0; i < 2048; ++i) huge.arguments.push_back(std::string(1024, 'a'));  // 2 MiB
  auto raw_sender = [this] {  // not a launch: sends 2 MiB as fast as it is taken
    Fd peer = connect_peer();
    const std::string message = "/c\0\0qv\0"s + std::string(2 << 20, 'z');
    std::string_view rest = message;
    // A send may take only part of the data, so the loop drops what was taken and goes on. A
    // listener that closed on reaching its limit would fail the send here.
    while (!rest.empty()) {
      ssize_t n = send_nosignal(peer.get(), rest.data(), rest.size());
      ASSERT_GT(n, 0) << "the listener refused the rest: " << std::strerror(errno);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(peer.get(), SHUT_WR);
  };
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string working_directory;
    std::vector<std::string> arguments;  // all of them, or the first ones when `cut`
    bool cut;
    std::string token;
  };
  const Case cases[] = {
      {"a command line", launch({"/b", {"qv", "--extra", "arg"}}), "/b", {"qv", "--extra", "arg"}, false, ""},
      {"a huge command line", launch(huge), "/b", {"qv", std::string(1024, 'a')}, true, "token-1"},
      {"an over-long message from another sender", raw_sender, "/c", {"qv"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inbox inbox;
    auto first = SingleInstanceGuard::acquire(socket_, {"/a", {"qv"}}, record(inbox));
    ASSERT_EQ(first->role(), SingleInstanceGuard::Role::primary) << first->diagnostic();
    EXPECT_TRUE(fs::is_socket(socket_));
    c.send();
    // Delivery is asynchronous: the sender can return before the handler has run, so the inbox may
    // be read only after this wait.
    ASSERT_TRUE(inbox.wait_for(1));
    const SecondLaunch& heard = inbox.launches[0];
    EXPECT_EQ(heard.working_directory, c.working_directory);
    if (c.cut) {
      // This must be an ASSERT: the std::equal below reads as many heard arguments as the case
      // lists, and would run past the end of a shorter list.
      ASSERT_GE(heard.arguments.size(), c.arguments.size());
      // Bites for the huge command line, which starts with 2049 arguments. The raw sender's
      // message has just two, "qv" and the run of z.
      EXPECT_LT(heard.arguments.size(), 2048u) << "cut to fit the message";
      EXPECT_TRUE(std::equal(c.arguments.begin(), c.arguments.end(), heard.arguments.begin()));
    } else {
      EXPECT_EQ(heard.arguments, c.arguments);
    }
    EXPECT_EQ(heard.activation_token, c.token);
    // The guard has to go before the check, as its end is what removes the socket. That also
    // leaves the path free for the next case.
    first.reset();
    EXPECT_FALSE(fs::exists(socket_)) << "socket removed on exit";
  }
}

// What a dead instance leaves behind does not keep the next launch from the role.
TEST_F(GuardTest, ASocketLeftByADeadInstanceIsReplaced) {
  struct Case {
    const char* what;
    bool listening;  // still taking connections for a moment, then closing unread
  };
  for (const Case c : {Case{"nobody listens (a killed instance's file)", false},
                       Case{"the instance dies with the message unread", true}}) {
    SCOPED_TRACE(c.what);
    // bind fails on a path that already exists, so whatever the previous round left is cleared
    // first.
    fs::remove(socket_);
    Fd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un addr = address();
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    std::thread death;
    if (c.listening) {
      // With a backlog, a launch can connect and send although nobody accepts. The pending
      // connection makes the listener readable, which wakes the thread to close it with the
      // message unread.
      ASSERT_EQ(::listen(dead.get(), 4), 0);
      death = std::thread([&dead] {
        pollfd p{dead.get(), POLLIN, 0};
        ::poll(&p, 1, 30'000);  // a launch is knocking
        dead.reset();
      });
    } else {
      // Closing a bound socket does not unlink its file, which is just the leftover this case
      // needs.
      dead.reset();
    }
    ASSERT_TRUE(fs::exists(socket_));
    Inbox inbox;
    auto next = SingleInstanceGuard::acquire(socket_, {"/n", {"qv"}}, record(inbox));
    if (death.joinable()) death.join();
    EXPECT_EQ(next->role(), SingleInstanceGuard::Role::primary) << next->diagnostic();
    // A further launch shows that the new primary really listens at the path, and does not merely
    // report the role.
    EXPECT_EQ(SingleInstanceGuard::acquire(socket_, {"/m", {"qv"}}, nullptr)->role(),
              SingleInstanceGuard::Role::secondary);
    EXPECT_TRUE(inbox.wait_for(1));
  }
}

TEST_F(GuardTest, ATricklingPeerHoldsUpNoLaunchAndIsDropped) {
  Inbox inbox;
  auto first = SingleInstanceGuard::acquire(socket_, {"/a", {"qv"}}, record(inbox));
  ASSERT_EQ(first->role(), SingleInstanceGuard::Role::primary) << first->diagnostic();

  // A peer that sends a byte of its message now and then and never ends it.
  Fd peer_fd = connect_peer();
  const int peer = peer_fd.get();
  std::atomic<bool> cut_off{false};
  std::thread trickle([&] {
    // Upper bound on the test, which also decides its outcome: leaving the loop before this moment
    // counts as having been dropped.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      // Either sign of a closed connection ends the loop: a failed send, or a readable socket in
      // the poll. The poll also paces the bytes, one about every 100 ms.
      if (send_nosignal(peer, "x", 1) != 1) break;
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) break;  // closed by the listener
    }
    cut_off = std::chrono::steady_clock::now() < give_up;
  });

  // Meanwhile a real second launch hands over and is heard.
  auto second = SingleInstanceGuard::acquire(socket_, {"/b", {"qv", "--real"}}, nullptr);
  EXPECT_EQ(second->role(), SingleInstanceGuard::Role::secondary);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].arguments, (std::vector<std::string>{"qv", "--real"}));

  // The thread uses the bare descriptor number, so it must finish before the descriptor is closed.
  // The join also makes its final write to cut_off visible here.
  trickle.join();
  peer_fd.reset();
  EXPECT_TRUE(cut_off) << "the trickling peer was never dropped";
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.launches.size(), 1u) << "an unfinished message reached the handler";
}

TEST_F(GuardTest, SimultaneousLaunchesAgreeOnOnePrimary) {
  Inbox inbox;
  constexpr int kLaunches = 6;
  // Sized up front so that each thread writes its own element and needs no lock. The guards also
  // stay alive until the test ends, so the role cannot be freed and won a second time by a late
  // launch.
  std::vector<std::unique_ptr<SingleInstanceGuard>> guards(kLaunches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i)
    threads.emplace_back([&, i] {
      // Every launch brings a handler, because any of them may turn out to be the primary.
      guards[i] = SingleInstanceGuard::acquire(socket_, {"/", {"qv"}}, record(inbox));
    });
  for (auto& t : threads) t.join();
  int primaries = 0, secondaries = 0;
  for (auto& g : guards) {
    primaries += g->role() == SingleInstanceGuard::Role::primary;
    secondaries += g->role() == SingleInstanceGuard::Role::secondary;
  }
  EXPECT_EQ(primaries, 1);
  // One primary and five secondaries account for all six, so no launch ended up unguarded.
  EXPECT_EQ(secondaries, kLaunches - 1);
  EXPECT_TRUE(inbox.wait_for(kLaunches - 1));
}

// The name alone has 120 characters, more than a Unix socket address holds. The launch still gets
// a guard object, whose role and diagnostic tell what happened.
TEST_F(GuardTest, OverlongPathLeavesTheLaunchUnguarded) {
  fs::path deep = dir_ / std::string(120, 'x');
  auto guard = SingleInstanceGuard::acquire(deep, {"/", {"qv"}}, nullptr);
  EXPECT_EQ(guard->role(), SingleInstanceGuard::Role::unguarded);
  EXPECT_NE(guard->diagnostic().find("too long"), std::string::npos) << guard->diagnostic();
}

TEST_F(GuardTest, RendezvousIsAPrivateDirectoryOfThisUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, since the setenv below may invalidate the pointer getenv returned. Afterwards
  // that pointer only tells whether the variable was set.
  std::string saved_value = saved ? saved : "";
  fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(rendezvous_directory("qv.test"), runtime);

  // A runtime directory others can enter is not used: fall back to /tmp/<id>-<uid>.
  ::chmod(runtime.c_str(), 0755);
  const auto found = rendezvous_directory("qv.test");
  ASSERT_TRUE(found) << found.error().message;
  const fs::path fallback = *found;
  EXPECT_EQ(fallback, fs::path("/tmp") / ("qv.test-" + std::to_string(::getuid())));
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The fallback lies outside the fixture's directory, so TearDown would not remove it.
  fs::remove(fallback);

  // An unset variable is restored as unset, not as an empty value.
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qv
