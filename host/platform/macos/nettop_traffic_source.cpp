// Running `nettop` once per call: the macOS traffic source.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "macos/nettop.hpp"
#include "qv/fd.hpp"

extern char** environ;

namespace qv {

namespace {

constexpr const char* kTool = "nettop";

tl::unexpected<Error> failure(int err) {
  return fail(Errc::system, std::string("Failed to run nettop: ") + std::strerror(err));
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Leaves the child standard input, output and error only, whatever else the host holds.
void close_other_descriptors([[maybe_unused]] posix_spawn_file_actions_t& actions,
                             [[maybe_unused]] posix_spawnattr_t& attr) {
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#elif defined(__APPLE__)
  // Every descriptor the file actions do not name is closed.
  short flags = 0;
  posix_spawnattr_getflags(&attr, &flags);
  posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
#error "no way to keep the host's descriptors from the tool on this system"
#endif
}

// Reads both pipes to their end together, so neither can fill up and block the child.
// Returns false when `deadline` passed first, or the pipes could not be watched: either
// way the child may still be running and is ended rather than waited for.
bool drain(int out_fd, int err_fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string discarded;
  std::string* sinks[2] = {&out, &discarded};
  int open_count = 2;
  char buffer[16384];
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
    discarded.clear();  // standard error is captured, then dropped
  }
  return true;
}

}  // namespace

std::vector<std::string> all_stats_args() { return {"-P", "-L", "1", "-x", "-n"}; }

Result<std::string> run_nettop(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int out_pipe[2], err_pipe[2];
  if (pipe_cloexec(out_pipe) != 0) return failure(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (pipe_cloexec(err_pipe) != 0) return failure(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kTool));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Its own process group, so that a tool that hangs is ended together with whatever it started.
  SpawnAttr sa;
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  // The host holds descriptors that are not close-on-exec (toolkit sockets).
  close_other_descriptors(fa.actions, sa.attr);

  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  const int spawn_error = ::posix_spawnp(&pid, kTool, &fa.actions, &sa.attr, argv.data(), environ);
  if (spawn_error != 0) return failure(spawn_error);
  out_write.reset();
  err_write.reset();
  std::string out;
  const bool finished = drain(out_read.get(), err_read.get(), out, deadline);
  // Should draining ever stop early, a child still writing gets EPIPE rather
  // than blocking the wait below.
  out_read.reset();
  err_read.reset();
  if (!finished) ::kill(-pid, SIGKILL);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return failure(errno);
  return out;  // the exit status is not looked at
}

namespace {

class NettopSource final : public TrafficSource {
 public:
  TrafficAnswer all_stats() override {
    return run_nettop(all_stats_args()).map([](const std::string& out) { return parse_all_stats(out); });
  }
};

}  // namespace

std::unique_ptr<TrafficSource> make_nettop_source() { return std::make_unique<NettopSource>(); }

}  // namespace qv
