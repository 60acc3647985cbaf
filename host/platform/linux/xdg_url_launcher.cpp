// Linux URL opening: xdg-open hands the URL to the desktop's default handler;
// a named application is one of the desktop entries the system knows, started
// through GIO as the desktop would start it (never a program by path or name).
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "../url_launcher.hpp"
#include "engine_environment.hpp"

namespace qv {

std::vector<std::string> url_open_command(std::string_view url) { return {"xdg-open", std::string(url)}; }

std::vector<InstalledApplication> installed_applications() {
  std::vector<InstalledApplication> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(info);
    if (!id) continue;
    const char* name = g_app_info_get_name(info);
    const char* exe = g_app_info_get_executable(info);
    out.push_back({id, name ? name : "", exe ? exe : ""});
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

Result<> open_url_with_application(const std::string& id, std::string_view url) {
  GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
  if (!info) return fail(Errc::not_found, "No application " + id);
  std::string uri(url);
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  GAppLaunchContext* context = g_app_launch_context_new();
  for (std::string_view name : engine_variables_set())
    g_app_launch_context_unsetenv(context, std::string(name).c_str());
  GError* error = nullptr;
  const bool ok = g_app_info_launch_uris(G_APP_INFO(info), &uris, context, &error);
  g_object_unref(context);
  g_object_unref(info);
  if (ok) return {};
  std::string message = error ? error->message : "the application could not be started";
  if (error) g_error_free(error);
  return fail(Errc::system, std::move(message));
}

Result<> launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail(Errc::invalid_argument, "No program to start");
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
  auto environment = environment_for_programs();
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(Errc::system, std::strerror(rc));
  // Never waited on, but reaped when it ends so it leaves no zombie.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

}  // namespace qv
