#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "commands.hpp"
#include "drawing_mode.hpp"
#include "main_loop.hpp"
#include "page_watch.hpp"
#include "qv/app_config.hpp"
#include "qv/dispatcher.hpp"
#include "qv/page_server.hpp"
#include "qv/startup.hpp"
#include "single_instance.hpp"
#include "token_store.hpp"
#include "traffic_source.hpp"
#include "url_launcher.hpp"
#include "window_shell.hpp"

namespace qv {
namespace {

WindowSpec window_spec(const WindowConfig& w) {
  return {w.label,      w.title,     w.width,     w.height,  w.min_width,
          w.min_height, w.resizable, w.decorated, w.visible, w.focused};
}

// Test builds only: "--automation" lets WebKitWebDriver drive the window.
bool automation_requested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef QV_TEST_BUILD
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
#endif
  return false;
}

// Test builds only: QUORVISTA_UNRESPONSIVE_GRACE_MS shortens the wait for a page that stopped answering.
std::chrono::milliseconds unresponsive_grace_setting() {
#ifdef QV_TEST_BUILD
  return unresponsive_grace(std::getenv("QUORVISTA_UNRESPONSIVE_GRACE_MS"));
#else
  return kUnresponsiveGrace;
#endif
}

// A launch that runs without the guard may become a second instance beside a
// running one: say why on standard error, where the user who started it looks.
void report_unguarded(const std::string& reason) {
  std::fprintf(stderr, "QuorVista: running without the single-instance guard: %s\n", reason.c_str());
}

}  // namespace

int run(int argc, char** argv) {
  const AppConfig& config = app_config();
  // First, while no thread runs: the engine may be told through the environment. Compositing
  // through a software OpenGL renderer costs more than a core with nine players and chats.
  const DrawingChoice drawing = choose_drawing_mode(probe_drawing_facts());
  prepare_drawing(drawing);

  // Before any window and before the page server: a second launch hands over
  // to the running instance and ends quietly.
  Shell* shell = nullptr;
  std::unique_ptr<SingleInstanceGuard> guard;
  auto dir = rendezvous_directory(config.identifier);
  if (dir) {
    guard = SingleInstanceGuard::acquire(*dir / socket_file_name(config.identifier), this_launch(argc, argv),
                                         [&shell](SecondLaunch launch) {
                                           // Arguments and directory are ignored.
                                           run_on_main([&shell, token = std::move(launch.activation_token)] {
                                             if (!shell) return;
                                             if (Window* main = shell->find_window("main"))
                                               main->present(token);
                                           });
                                         });
    if (guard->role() == SingleInstanceGuard::Role::secondary) return 0;
    if (guard->role() == SingleInstanceGuard::Role::unguarded) report_unguarded(guard->diagnostic());
  } else {
    report_unguarded(dir.error().message);
  }

  // Serves until the process ends: never stopped, so quitting does not wait for
  // the web view's keep-alive connections to drain.
  auto* page_server = new PageServer(*config.assets);
  const auto started = page_server->start({.host = "localhost", .port = kPagePort});
  if (!started) std::fprintf(stderr, "%s\n", started.error().message.c_str());
  const bool serving = started.has_value();
  // The player page, in an origin of its own: there the service's player
  // script runs, away from the page that holds the bridge.
  auto* player_server = new PageServer(embedded_player_assets());
  if (auto players = player_server->start({.host = "localhost", .port = kPlayerPagePort}); !players)
    std::fprintf(stderr, "Player page: %s\n", players.error().message.c_str());

  const CommandDispatcher dispatcher(
      command_table(
          {.tokens = make_token_store({.product_name = config.product_name,
                                       .service = config.identity_host,
                                       .adopts_unmarked = config.identity_host == kRealIdentityHost}),
           .traffic = make_traffic_source(),
           .grants = &config.grants,
           .show_view_choices =
               [&shell](const ViewChoices& choices) {
                 run_on_main([&shell, choices] {
                   if (!shell) return;
                   if (Window* main = shell->find_window("main")) main->show_view_choices(choices);
                 });
               }}),
      config.grants.component_commands);

  ShellOptions options;
  options.app_name = config.product_name;
  options.app_id = config.identifier;
  options.app_version = config.version;
  for (const auto& w : config.windows) options.windows.push_back(window_spec(w));
  // When another program holds the port, the page at that address is not ours:
  // the window neither shows it nor lets it call the host (it could read the tokens).
  options.page_origin = serving ? config.page_url() : "";
  options.drawing = drawing;
  options.automation = automation_requested(argc, argv);
  options.unresponsive_grace = unresponsive_grace_setting();
  options.open_in_browser = [](const std::string& url) {
    if (auto opened = launch_detached(url_open_command(url)); !opened)
      std::fprintf(stderr, "Cannot open %s: %s\n", url.c_str(), opened.error().message.c_str());
  };
  options.on_call = [&dispatcher](const std::string& name, const nlohmann::json& args, BridgeReply reply) {
    dispatcher.call(name, args, std::move(reply));
  };

  auto made = make_shell(std::move(options));
  if (!made) {
    guard.reset();  // exit() skips this scope: remove the socket first
    fail_running_app(made.error().message);
  }
  std::unique_ptr<Shell> owned = std::move(*made);
  shell = owned.get();
  shell->run([&config](Shell& s) {
    if (Window* main = s.find_window("main")) main->navigate(config.page_url());
  });
  shell = nullptr;
  return 0;
}

}  // namespace qv
