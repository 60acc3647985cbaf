// Linux URL opening: xdg-open hands the URL to the desktop's default handler;
// with a named application, that program is run with the URL (by name on PATH,
// never through a shell).
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "../url_launcher.hpp"

extern char** environ;

namespace qv {

std::vector<std::string> url_open_command(std::string_view url, std::optional<std::string_view> app) {
  if (app) return {std::string(*app), std::string(url)};
  return {"xdg-open", std::string(url)};
}

std::string launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return "No program to start";
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The GTK host holds descriptors without close-on-exec (sockets to the web processes).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::strerror(rc);
  // Never waited on, but reaped when it ends so it leaves no zombie.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return "";
}

}  // namespace qv
