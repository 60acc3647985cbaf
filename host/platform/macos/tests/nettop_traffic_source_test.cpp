// The traffic command over the `nettop` source, against a stand-in `nettop` placed first on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "macos/nettop.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrafficCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-nettop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // A `nettop` that records how it was started and prints `output` (and as
  // much to standard error), then exits with `status`.
  void install_tool(const std::string& output, int status = 0, const std::string& extra = "") {
    std::ofstream(dir_ / "output", std::ios::binary) << output;
    const fs::path script = dir_ / "nettop";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "d='" << dir_.string() << "'\n"
                          << "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                          << "readlink /dev/fd/0 > \"$d/stdin\"\n"
                          << "ls /dev/fd > \"$d/fds\"\n"
                          << extra << "cat \"$d/output\"\n"
                          << "cat \"$d/output\" >&2\n"
                          << "exit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // The command as the table registers it, over this source.
  qv::CommandResult call(const json& args = json::object()) {
    std::vector<qv::CommandResult> answers;
    command_(args, [&](qv::CommandResult o) { answers.push_back(std::move(o)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? qv::fail(qv::Errc::failed, "no answer") : answers[0];
  }

  fs::path dir_;
  std::string old_path_;
  qv::CommandHandler command_ = qv::traffic_command(qv::make_nettop_source());
};

const std::string kHeader = "time,,interface,state,bytes_in,bytes_out,\n";

TEST_F(TrafficCommandsTest, AllStatsListTheApplicationsProcesses) {
  install_tool(kHeader +
               "t,QuorVista.77,,,10,20,\n"
               "t,com.apple.WebKi.301,,,5,0,\n"
               "t,com.apple.WebKi.302,,,0,0,\n"
               "t,other.1,,,9,9,\n");
  auto out = call(json{{"x", 1}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->dump(), R"([{"bytes_in":10,"bytes_out":20,"process_name":"QuorVista.77"},)"
                         R"({"bytes_in":5,"bytes_out":0,"process_name":"com.apple.WebKi.301"}])");
  EXPECT_EQ(read_file(dir_ / "args"), "-P\n-L\n1\n-x\n-n\n");
  EXPECT_EQ(read_file(dir_ / "stdin"), "/dev/null\n");

  install_tool(kHeader, 3);  // the exit status is not looked at
  out = call();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, json::array());
}

TEST_F(TrafficCommandsTest, ChildSeesNoInheritedDescriptors) {
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::dup2(opened, 57);  // not close-on-exec
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  install_tool(kHeader);
  auto out = call();
  ::close(leaked);
  ASSERT_TRUE(out) << out.error().message;
  const std::string fds = "\n" + read_file(dir_ / "fds");
  EXPECT_NE(fds.find("\n0\n1\n2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n57\n"), std::string::npos) << fds;
}

TEST_F(TrafficCommandsTest, LargeOutputOnBothStreamsIsReadInFull) {
  std::string output = kHeader;
  for (int i = 0; i < 20000; ++i) output += "t,quorvista." + std::to_string(i) + ",,,1,2,\n";
  install_tool(output);  // ~600 KB on stdout and as much on stderr
  auto out = call();
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), 20000u);
  EXPECT_EQ(out->back()["process_name"], "quorvista.19999");
}

TEST_F(TrafficCommandsTest, ChildIsReaped) {
  install_tool(kHeader);
  auto out = call();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left, not even a zombie
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(TrafficCommandsTest, FailWhenTheToolCannotBeRun) {
  ::setenv("PATH", dir_.string().c_str(), 1);  // reaches no nettop
  auto out = call();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Failed to run nettop: No such file or directory");
  std::ofstream(dir_ / "nettop") << "#!/bin/sh\n";
  fs::permissions(dir_ / "nettop", fs::perms::owner_read);  // not executable
  out = call();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Failed to run nettop: Permission denied");
}

// A tool that hangs would hold the host's event loop: it is ended, with what it started, and
// what it printed by then is the sample. The tool and its helper never end by themselves: a run
// that waits for them hangs (and fails at the test's time limit) instead of passing late.
TEST_F(TrafficCommandsTest, AToolThatHangsIsEndedAndItsOutputSoFarCounts) {
  // It prints its sample, then waits for ever with its output still open.
  install_tool(kHeader + "12:00:00.000000,quorvista.4242,,,1234,5678,\n", 0,
               "sleep infinity & echo $! > \"$d/helper\"\ncat \"$d/output\"\nexec sleep infinity\n");

  const auto run = qv::run_nettop(qv::all_stats_args(), std::chrono::milliseconds(300));
  ASSERT_TRUE(run) << run.error().message;
  const auto stats = qv::parse_all_stats(*run);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].bytes_in, 1234u);

#if defined(__linux__)
  // The helper the tool started in the background is gone too (or a zombie about to be reaped).
  const std::string helper = read_file(dir_ / "helper");
  ASSERT_FALSE(helper.empty());
  const fs::path stat = fs::path("/proc") / helper.substr(0, helper.find('\n')) / "stat";
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::string text = read_file(stat);
    const auto close = text.rfind(')');
    gone = text.empty() || (close != std::string::npos && text.compare(close + 2, 1, "Z") == 0);
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
#endif
}

}  // namespace
