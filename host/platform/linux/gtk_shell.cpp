// Linux window shell: GTK 3 windows, each holding a WebKitGTK 4.1 web view
// with the page-to-host bridge.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "../bridge_protocol.hpp"
#include "../drawing_mode.hpp"
#include "../main_loop.hpp"
#include "../window_shell.hpp"
#include "gtk_handles.hpp"
#include "gtk_menu.hpp"

namespace qv {
namespace {

class GtkShell;

// One page call waiting for its answer. Settles exactly once, on the main loop;
// a handler that drops it unanswered still settles the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!settled_.exchange(true)) post(fail(Errc::failed, "Command ended without an answer"));
  }

  void settle(const CommandResult& result) {
    if (!settled_.exchange(true)) post(result);
  }

 private:
  void post(const CommandResult& result) {
    run_on_main([reply = reply_, js = js_, answer = bridge_answer(result)] {
      if (answer.resolved) {
        gtk::object_ptr<JSCValue> value(jsc_value_new_string(js, answer.text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> settled_{false};
};

class ShellWindow final : public Window {
 public:
  ShellWindow(GtkShell& shell, const WindowSpec& spec);
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow() override {
    if (window_) gtk_widget_destroy(window_);
  }

  const std::string& label() const override { return spec_.label; }
  void navigate(const std::string& url) override;
  void present(const std::string& activation_token) override;
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkShell& shell_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options) : options_(std::move(options)), key_(make_bridge_key()) {
    // The page's own storage (local storage: the open streams, layout choices) lasts across
    // launches: kept under $XDG_DATA_HOME/quorvista, caches under $XDG_CACHE_HOME/quorvista.
    {
      g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), "quorvista", nullptr);
      g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "quorvista", nullptr);
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
    }
    // The page hosts third-party player frames: keep web content in the sandbox.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override {
    windows_.clear();
    g_object_unref(context_);
  }

  Window* find_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }

  void run(const std::function<void(Shell&)>& on_ready) override {
    // A polite kill ends like Quit, so the single-instance socket is removed.
    // Taken before any window exists: whoever sees a window may already send it.
    guint sources[3];
    int n = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      sources[n++] = g_unix_signal_add(
          sig,
          +[](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->quit();
            return G_SOURCE_CONTINUE;
          },
          this);
    for (const auto& spec : options_.windows) {
      windows_.push_back(std::make_unique<ShellWindow>(*this, spec));
      ++open_windows_;
    }
    if (on_ready) on_ready(*this);
    if (open_windows_ > 0 && !quit_requested_) gtk_main();
    for (int i = 0; i < n; ++i) g_source_remove(sources[i]);
  }

  void quit() override {
    quit_requested_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void window_closed() {
    if (--open_windows_ == 0) quit();
  }

  const ShellOptions& options() const { return options_; }
  const std::string& key() const { return key_; }
  WebKitWebContext* context() const { return context_; }

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->options_.app_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    sscanf(shell->options_.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       auto* sh = static_cast<GtkShell*>(data);
                       return sh->windows_.empty() ? nullptr : sh->windows_.front()->view();
                     }),
                     shell);
  }

  ShellOptions options_;
  std::string key_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  int open_windows_ = 0;
  bool quit_requested_ = false;
};

ShellWindow::ShellWindow(GtkShell& shell, const WindowSpec& spec) : shell_(shell), spec_(spec) {
  const ShellOptions& opts = shell.options();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);
  // Top frame only: the player frames of other origins must never see the key.
  std::string script = bridge_page_script(shell.key());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Driven by a test, a wheel turn moves the view at once instead of gliding over the next frames,
  // so that a test sees where a turn left the view as soon as the page has the turn.
  if (opts.automation) webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  // Compositing through a software OpenGL renderer costs more than a core with
  // nine players and chats: there the view draws without it.
  const DrawingChoice drawing = choose_drawing_mode(probe_drawing_facts());
  g_log("QuorVista", G_LOG_LEVEL_DEBUG, "drawing %s: %s",
        drawing.mode == DrawingMode::composited ? "composited" : "non-composited", drawing.reason.c_str());
  // Composited unless forced: WebKit's default, which keeps its own fallbacks.
  if (drawing.mode == DrawingMode::non_composited)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (drawing.forced)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(), "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* w = static_cast<ShellWindow*>(self);
                     if (w->window_) gtk_widget_destroy(w->window_);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_decorated(gw, spec.decorated);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_window_set_focus_on_map(gw, spec.focused);

  GtkWidget* menu = gtk::build_menu_bar(gw, view_, opts.app_name, opts.app_version);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  // Sizes are the page's inner size: the menu bar comes on top of them.
  gtk_widget_set_size_request(GTK_WIDGET(view_), spec.min_width, spec.min_height);
  gtk_widget_show_all(box);
  int menu_min = 0, menu_natural = 0;
  gtk_widget_get_preferred_height(menu, &menu_min, &menu_natural);
  gtk_window_set_default_size(gw, spec.width, spec.height + menu_natural);

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (spec.visible) gtk_window_present(gw);
}

void ShellWindow::navigate(const std::string& url) {
  // Checked here too: WebKit opens a connection to a page it is told to load
  // before it asks whether it may.
  if (view_ && frame_navigation_allowed(url, shell_.options().page_origin))
    webkit_web_view_load_uri(view_, url.c_str());
}

// With the token of the launch that asked (and the time of the user's action
// it carries), the desktop lets the window take the focus instead of only
// marking it as wanting attention.
void ShellWindow::present(const std::string& activation_token) {
  if (!window_) return;
  GtkWindow* gw = GTK_WINDOW(window_);
  guint32 time = GDK_CURRENT_TIME;
  if (!activation_token.empty()) {
    gtk_window_set_startup_id(gw, activation_token.c_str());
    if (auto at = activation_token.rfind("_TIME"); at != std::string::npos)
      time = static_cast<guint32>(std::strtoul(activation_token.c_str() + at + 5, nullptr, 10));
  }
  gtk_window_present_with_time(gw, time);
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->shell_.window_closed();
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const ShellOptions& opts = w->shell_.options();
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  // The handler is reachable from every frame and the message carries no
  // origin: admit only the top frame's key while the view shows our page.
  const char* uri = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
  std::optional<BridgeCall> call;
  if (uri && is_page_of_origin(uri, opts.page_origin) && jsc_value_is_string(value)) {
    gtk::gchar_ptr text(jsc_value_to_string(value));
    call = parse_bridge_message(text.get(), w->shell_.key());
  }
  if (!call || !opts.on_call) {
    pending->settle(fail(Errc::not_allowed, std::string(kBridgeRefused)));
    return TRUE;
  }
  try {
    opts.on_call(call->name, call->args, [pending](CommandResult result) { pending->settle(result); });
  } catch (const std::exception& e) {
    pending->settle(fail(Errc::failed, e.what()));
  }
  return TRUE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A frame of another origin may send the top frame to about:blank, data:
    // or blob: after a click; those loads have no response to refuse.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !frame_navigation_allowed(uri, w->shell_.options().page_origin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Keep the top frame on the application page; frames below it (players)
    // may load what they like.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!uri || !is_page_of_origin(uri, w->shell_.options().page_origin)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  }
  return FALSE;
}

}  // namespace

Result<std::unique_ptr<Shell>> make_shell(ShellOptions options) {
  if (!options.app_id.empty()) g_set_prgname(options.app_id.c_str());
  g_set_application_name(options.app_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail(Errc::unavailable, "cannot open the display");
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace qv
