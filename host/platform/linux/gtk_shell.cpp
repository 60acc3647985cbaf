// Linux window shell: GTK 3 windows, each holding a WebKitGTK 4.1 web view
// with the page-to-host bridge.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <utility>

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

// The length of a JavaScript string in UTF-16 units (a lower bound of its UTF-8
// size), read without converting it.
std::size_t string_length(JSCValue* value) {
  JSCContext* js = jsc_value_get_context(value);
  gtk::object_ptr<JSCValue> length_of(jsc_context_evaluate(js, "(s) => s.length", -1));
  if (!length_of || !jsc_value_is_function(length_of.get())) return SIZE_MAX;
  gtk::object_ptr<JSCValue> length(
      jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  if (!length || !jsc_value_is_number(length.get())) return SIZE_MAX;
  const double n = jsc_value_to_double(length.get());
  return n < 0 || n > static_cast<double>(SIZE_MAX / 2) ? SIZE_MAX : static_cast<std::size_t>(n);
}

class ShellWindow final : public Window {
 public:
  ShellWindow(GtkShell& shell, const WindowSpec& spec);
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow() override {
    stop_unresponsive_wait();
    if (window_) gtk_widget_destroy(window_);
  }

  const std::string& label() const override { return spec_.label; }
  void navigate(const std::string& url) override;
  void present(const std::string& activation_token) override;
  void show_view_choices(const ViewChoices& choices) override {
    if (window_) gtk::show_view_choices(menu_bar_, choices);
  }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_responsiveness(GObject*, GParamSpec*, gpointer self);
  static gboolean on_unresponsive_too_long(gpointer self);
  void stop_unresponsive_wait();
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
  void say_page_stopped(const char* what);
  void reload_page();

  GtkShell& shell_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  // The address of the page the view last committed to: what the bridge judges
  // calls by. The requested address of a load in progress (which may yet be
  // refused) never counts.
  std::string committed_uri_;
  CrashReloads crash_reloads_;
  // Running while the page's web process does not answer; when it fires, the process is ended.
  guint unresponsive_wait_ = 0;
  // The process was ended by us because it stopped answering: its end is taken for a crash.
  bool ended_unresponsive_ = false;
  GtkWidget* crash_bar_ = nullptr;
  GtkWidget* crash_label_ = nullptr;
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
    // Nothing a page or frame starts is ever saved: every download (links with
    // `download`, attachments, blobs) is cancelled before it has a file.
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), nullptr);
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
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                       webkit_download_cancel(d);
                       return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
  }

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
  // And only into pages of the application's host (the engine's patterns name
  // no port; the top frame never shows another port of it: see decide-policy).
  std::string script = bridge_page_script(shell.key());
  std::string own_pages = opts.page_origin;
  if (auto colon = own_pages.rfind(':'); colon != std::string::npos && colon > own_pages.find("://"))
    own_pages.erase(colon);
  own_pages += "/*";
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      opts.page_origin.empty() ? nullptr : allow_list, nullptr);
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
  const DrawingChoice& drawing = opts.drawing;
  g_log("QuorVista", G_LOG_LEVEL_DEBUG, "drawing %s: %s",
        drawing.mode == DrawingMode::composited ? "composited" : "non-composited", drawing.reason.c_str());
  // Composited unless forced: WebKit's default, which keeps its own fallbacks.
  if (drawing.mode == DrawingMode::non_composited)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (drawing.forced)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  // The app owns its page and says itself which stream is audible: the players in it may start with
  // sound without a click of their own (the engine's default allows only silent autoplay, so the
  // audible stream would be paused by the engine when the page unmutes it).
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(),
                                       "user-content-manager", content, "settings", settings,
                                       "website-policies", policies, "is-controlled-by-automation",
                                       opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  g_object_unref(settings);
  g_log("QuorVista", G_LOG_LEVEL_DEBUG, "web view made");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // No page opens a window of ours: a new-window request is decided in
  // decide-policy, and "create" (which would make the window) answers nothing.
  g_signal_connect(
      view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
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
  menu_bar_ = menu;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  // Shown only when the page's web process keeps crashing.
  crash_bar_ = gtk_info_bar_new_with_buttons("_Reload", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(crash_bar_), GTK_MESSAGE_ERROR);
  crash_label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(crash_label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(crash_label_), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(crash_bar_))), crash_label_);
  g_signal_connect(crash_bar_, "response", G_CALLBACK(+[](GtkInfoBar*, gint, gpointer self) {
                     auto* w = static_cast<ShellWindow*>(self);
                     w->crash_reloads_.reset();
                     gtk_widget_hide(w->crash_bar_);
                     w->reload_page();
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(box), crash_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  // Sizes are the page's inner size: the menu bar comes on top of them.
  gtk_widget_set_size_request(GTK_WIDGET(view_), spec.min_width, spec.min_height);
  gtk_widget_show_all(box);
  gtk_widget_hide(crash_bar_);
  int menu_min = 0, menu_natural = 0;
  gtk_widget_get_preferred_height(menu, &menu_min, &menu_natural);
  gtk_window_set_default_size(gw, spec.width, spec.height + menu_natural);

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  if (spec.visible) gtk_window_present(gw);
}

// A window fully covered by others shows nothing of its page, but the engine notices only a
// minimized window (and keeps drawing nine players and chats for nobody otherwise): the view is
// then taken off the screen without giving up its place, which the engine tells the page as hidden,
// and put back as soon as any part of the window shows. (X reports this only where windows are
// not composited; a compositing desktop keeps every window "visible", as does Wayland.)
gboolean ShellWindow::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const bool seen = event->state != GDK_VISIBILITY_FULLY_OBSCURED;
  if (w->view_ && gtk_widget_get_child_visible(GTK_WIDGET(w->view_)) != seen) {
    g_log("QuorVista", G_LOG_LEVEL_DEBUG, "window %s", seen ? "in sight again" : "fully covered");
    gtk_widget_set_child_visible(GTK_WIDGET(w->view_), seen);
  }
  return FALSE;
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

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // With GLib's times, where a start spends its time (bench/restore reads them).
  static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED)
    g_log("QuorVista", G_LOG_LEVEL_DEBUG, "page load %s", kEvents[event - WEBKIT_LOAD_STARTED]);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<ShellWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_uri_ = uri ? uri : "";
}

void ShellWindow::reload_page() {
  if (view_ && !shell_.options().page_origin.empty()) navigate(shell_.options().page_origin + "/");
}

void ShellWindow::say_page_stopped(const char* what) {
  std::string text = std::string("The page stopped working: ") + what +
                     ". It stopped three times within a minute, so it is not reloaded again by itself. "
                     "Your sign-in and streams are kept; Reload tries again.";
  gtk_label_set_text(GTK_LABEL(crash_label_), text.c_str());
  gtk_widget_show_all(crash_bar_);
}

void ShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  w->stop_unresponsive_wait();
  const bool unresponsive = std::exchange(w->ended_unresponsive_, false);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !unresponsive) return;  // ours to end
  const char* what = unresponsive                                         ? "the web engine stopped answering"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web engine ran out of memory"
                                                                          : "the web engine crashed";
  g_log("QuorVista", G_LOG_LEVEL_WARNING, "page's web process ended: %s", what);
  w->committed_uri_.clear();
  if (w->crash_reloads_.allow(CrashReloads::Clock::now()))
    w->reload_page();
  else
    w->say_page_stopped(what);
}

// The engine says the page stopped answering when input has waited a few seconds for it. A page
// that stays so for the grace period (a web process deadlocked or in an endless loop) is ended,
// and comes back as after a crash: a frozen window otherwise stays frozen until the user quits.
void ShellWindow::on_responsiveness(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (!w->view_ || webkit_web_view_get_is_web_process_responsive(w->view_)) {
    w->stop_unresponsive_wait();
    return;
  }
  if (w->unresponsive_wait_ != 0) return;
  const auto grace = w->shell_.options().unresponsive_grace;
  g_log("QuorVista", G_LOG_LEVEL_DEBUG, "page's web process does not answer; ended in %lld ms unless it does",
        static_cast<long long>(grace.count()));
  w->unresponsive_wait_ = g_timeout_add(static_cast<guint>(grace.count()), on_unresponsive_too_long, w);
}

gboolean ShellWindow::on_unresponsive_too_long(gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  w->unresponsive_wait_ = 0;
  if (!w->view_ || webkit_web_view_get_is_web_process_responsive(w->view_)) return G_SOURCE_REMOVE;
  g_log("QuorVista", G_LOG_LEVEL_WARNING, "page's web process did not answer for %lld ms: ending it",
        static_cast<long long>(w->shell_.options().unresponsive_grace.count()));
  w->ended_unresponsive_ = true;
  webkit_web_view_terminate_web_process(w->view_);
  return G_SOURCE_REMOVE;
}

void ShellWindow::stop_unresponsive_wait() {
  if (unresponsive_wait_ != 0) g_source_remove(unresponsive_wait_);
  unresponsive_wait_ = 0;
}

// What a right click may offer: editing, copying, spelling and media controls.
// Nothing that opens a link or a frame in a window of ours, saves anything or
// navigates the page.
gboolean ShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult*, gpointer) {
  static constexpr WebKitContextMenuAction kOffered[] = {
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // separators
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY,
      WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE,
      WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool any = false;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    const bool offered = std::find(std::begin(kOffered), std::end(kOffered), action) != std::end(kOffered);
    if (!offered)
      webkit_context_menu_remove(menu, item);
    else if (action != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION)
      any = true;
  }
  g_list_free(items);
  return any ? FALSE : TRUE;  // nothing left to offer: no menu
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  w->stop_unresponsive_wait();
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
  // origin: admit only the top frame's key while the view shows our page (the
  // one it committed to, not one it was asked to load). Too long a message is
  // refused before it is even copied out of the engine.
  std::optional<BridgeCall> call;
  if (w->view_ && is_page_of_origin(w->committed_uri_, opts.page_origin) && jsc_value_is_string(value) &&
      string_length(value) <= kBridgeMaxMessageBytes) {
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

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  if (!disposition) return false;
  while (*disposition == ' ' || *disposition == '\t') ++disposition;
  return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Never a window of ours. A link the user clicked in the service's player
    // ("Watch on …", log-in) goes to the default browser when it is an https
    // address of the service; anything else is refused.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto& open = w->shell_.options().open_in_browser;
    if (uri && open && webkit_navigation_action_is_user_gesture(action) && service_link_allowed(uri))
      open(uri);
    else
      g_log("QuorVista", G_LOG_LEVEL_DEBUG, "new window refused: %s", uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A frame of another origin may send the top frame to about:blank, data:
    // or blob: after a click; those loads have no response to refuse.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The app submits no forms: a submission is a frame's attempt on a page.
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    const bool form =
        kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    if (!uri || form || !frame_navigation_allowed(uri, w->shell_.options().page_origin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Keep the top frame on the application page; frames below it (players)
    // may load what they like.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // What would become a download (an attachment, a type the engine cannot
    // show) is not fetched at all, in any frame.
    if (!webkit_response_policy_decision_is_mime_type_supported(response) ||
        is_attachment(webkit_response_policy_decision_get_response(response))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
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
