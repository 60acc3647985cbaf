#pragma once
// The desktop window shell: the configured windows, each with a web view, the
// page-to-host bridge inside them and the event loop. Platform types stay in
// the backend files (linux/gtk_*.cpp); this header is shared by all backends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawing_mode.hpp"
#include "page_watch.hpp"
#include "qv/result.hpp"

namespace qv {

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;  // inner size at creation, logical points
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

// The answer to one page call: the error's message reaches the page's promise unchanged.
using BridgeReply = std::function<void(CommandResult)>;
// A page call that the bridge admitted. Must call `reply` exactly once, from any
// thread: the shell carries the answer to the main loop itself.
using BridgeHandler =
    std::function<void(const std::string& name, const nlohmann::json& args, BridgeReply reply)>;

struct ShellOptions {
  std::string app_name;
  // Names the program to the desktop (window class), so windows match the desktop entry.
  std::string app_id;
  std::string app_version;
  std::vector<WindowSpec> windows;
  // Only the top frame of a page under this origin may call the bridge.
  std::string page_origin;
  BridgeHandler on_call;
  // A link out of a page (a new-window request) that may leave the app: the
  // shell shows no window of its own and hands it here, for the default browser.
  std::function<void(const std::string& url)> open_in_browser;
  // How the web views draw, chosen (and told to the engine: prepare_drawing) before any thread ran.
  DrawingChoice drawing;
  // Test builds only: let WebKitWebDriver drive the window.
  bool automation = false;
  // A page whose web process stops answering for this long is ended and loaded again, as after a
  // crash (page_watch.hpp).
  std::chrono::milliseconds unresponsive_grace = kUnresponsiveGrace;
};

// What the page's chat lines show: the View menu marks each choice that is on.
struct ViewChoices {
  bool show_badges = false;
  bool show_timestamps = false;
  bool operator==(const ViewChoices&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void navigate(const std::string& url) = 0;
  // Bring to the front and take the keyboard focus. `activation_token` is the
  // desktop's token (startup id) of the launch that asks for it, or empty.
  virtual void present(const std::string& activation_token) = 0;
  // Marks the View menu's choices as the page says they are. The menu never marks them itself:
  // choosing one asks the page, whose answer comes back here.
  virtual void show_view_choices(const ViewChoices& choices) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual Window* find_window(std::string_view label) = 0;
  // Creates the configured windows, calls `on_ready` once they exist and runs
  // the event loop until the last window closes or quit() is called.
  virtual void run(const std::function<void(Shell&)>& on_ready) = 0;
  virtual void quit() = 0;
};

// Fails (unavailable) when the toolkit cannot start (e.g. no display).
Result<std::unique_ptr<Shell>> make_shell(ShellOptions options);

}  // namespace qv
