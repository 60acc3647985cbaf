#include "gtk_menu.hpp"

namespace qv::gtk {
namespace {

struct MenuContext {
  GtkWindow* window;
  WebKitWebView* view;
  std::string app_name;
  std::string app_version;
  GtkCheckMenuItem* badges = nullptr;
  GtkCheckMenuItem* timestamps = nullptr;
  // Set while the host itself changes a mark: GTK activates a check item whose mark is set.
  bool marking = false;
};

// Returns the drop-down that items are added to, not the entry on the bar. An underscore in the
// title marks the mnemonic letter.
GtkWidget* add_menu(GtkWidget* bar, const char* title) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  return menu;
}

void add_separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

using Action = void (*)(MenuContext*);

void add_item(GtkWidget* menu, GtkAccelGroup* accel, const char* label, const char* accelerator,
              MenuContext* ctx, Action action, GtkWidget* item = nullptr) {
  if (!item) item = gtk_menu_item_new_with_mnemonic(label);
  if (accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator, &key, &mods);
    gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  g_object_set_data(G_OBJECT(item), "qv-action", reinterpret_cast<gpointer>(action));
  // After the item's own handler: a check item has turned its mark over by then.
  g_signal_connect_after(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                           auto* c = static_cast<MenuContext*>(data);
                           if (c->marking) return;
                           auto act =
                               reinterpret_cast<Action>(g_object_get_data(G_OBJECT(self), "qv-action"));
                           act(c);
                         }),
                         ctx);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void set_mark(MenuContext* c, GtkCheckMenuItem* item, bool on) {
  c->marking = true;
  gtk_check_menu_item_set_active(item, on);
  c->marking = false;
}

// A check item whose mark is the page's choice: choosing it asks the page to turn the choice
// over and puts the mark back until the page says what it shows (show_view_choices), so a page
// that did not take the command never leaves a mark that is not so.
GtkCheckMenuItem* add_choice(GtkWidget* menu, GtkAccelGroup* accel, const char* label, MenuContext* ctx,
                             Action action) {
  GtkWidget* item = gtk_check_menu_item_new_with_mnemonic(label);
  add_item(menu, accel, label, nullptr, ctx, action, item);
  g_signal_connect_after(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                           auto* c = static_cast<MenuContext*>(data);
                           if (c->marking) return;
                           auto* check = GTK_CHECK_MENU_ITEM(self);
                           set_mark(c, check, !gtk_check_menu_item_get_active(check));
                         }),
                         ctx);
  return GTK_CHECK_MENU_ITEM(item);
}

// Action is a bare function pointer and cannot capture the command's name, so each command gets
// its own instance of this template.
template <const char* Command>
void editing(MenuContext* c) {
  webkit_web_view_execute_editing_command(c->view, Command);
}
// These are named arrays because a string literal cannot be a template argument.
constexpr char kUndo[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedo[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

void about(MenuContext* c) {
  gtk_show_about_dialog(c->window, "program-name", c->app_name.c_str(), "version", c->app_version.c_str(),
                        nullptr);
}
// Makes gtk_main return without asking the window to close, unlike close_window, which goes
// through the window's delete event and its handlers.
void quit(MenuContext*) { gtk_main_quit(); }
void close_window(MenuContext* c) { gtk_window_close(c->window); }
void minimize(MenuContext* c) { gtk_window_iconify(c->window); }
void maximize(MenuContext* c) {
  if (gtk_window_is_maximized(c->window))
    gtk_window_unmaximize(c->window);
  else
    gtk_window_maximize(c->window);
}
void full_screen(MenuContext* c) {
  // There is no GdkWindow before the widget is realized; that counts as not full screen. The state
  // is read afresh each time, so a change made by the window manager is taken into account.
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(c->window));
  bool is_full = w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
  if (is_full)
    gtk_window_unfullscreen(c->window);
  else
    gtk_window_fullscreen(c->window);
}

// Menu commands that belong to the page reach it as a "quorvista:menu" event on its window; the
// detail names the command. Run in the top frame only, and the text is fixed: nothing of the page's
// goes back into it.
void tell_page(MenuContext* c, const char* script) {
  webkit_web_view_evaluate_javascript(c->view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
void toggle_all_chats(MenuContext* c) {
  tell_page(c, "window.dispatchEvent(new CustomEvent('quorvista:menu',{detail:'toggle-all-chats'}))");
}
void toggle_chat_badges(MenuContext* c) {
  tell_page(c, "window.dispatchEvent(new CustomEvent('quorvista:menu',{detail:'toggle-chat-badges'}))");
}
void toggle_chat_timestamps(MenuContext* c) {
  tell_page(c, "window.dispatchEvent(new CustomEvent('quorvista:menu',{detail:'toggle-chat-timestamps'}))");
}
void show_shortcuts(MenuContext* c) {
  tell_page(c, "window.dispatchEvent(new CustomEvent('quorvista:menu',{detail:'show-shortcuts'}))");
}

}  // namespace

GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, const std::string& app_name,
                          const std::string& app_version) {
  auto* ctx = new MenuContext{window, view, app_name, app_version};
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_set_data_full(G_OBJECT(bar), "qv-menu-context", ctx,
                         [](gpointer p) { delete static_cast<MenuContext*>(p); });
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  g_object_unref(accel);

  GtkWidget* app = add_menu(bar, app_name.c_str());
  add_item(app, accel, ("About " + app_name).c_str(), nullptr, ctx, about);
  add_separator(app);
  add_item(app, accel, ("_Quit " + app_name).c_str(), "<Control>q", ctx, quit);

  GtkWidget* file = add_menu(bar, "_File");
  add_item(file, accel, "_Close Window", "<Control>w", ctx, close_window);

  GtkWidget* edit = add_menu(bar, "_Edit");
  add_item(edit, accel, "_Undo", "<Control>z", ctx, editing<kUndo>);
  add_item(edit, accel, "_Redo", "<Control><Shift>z", ctx, editing<kRedo>);
  add_separator(edit);
  add_item(edit, accel, "Cu_t", "<Control>x", ctx, editing<kCut>);
  add_item(edit, accel, "_Copy", "<Control>c", ctx, editing<kCopy>);
  add_item(edit, accel, "_Paste", "<Control>v", ctx, editing<kPaste>);
  add_item(edit, accel, "Select _All", "<Control>a", ctx, editing<kSelectAll>);

  GtkWidget* viewm = add_menu(bar, "_View");
  add_item(viewm, accel, "Fold or Show All _Chats", "<Control><Shift>c", ctx, toggle_all_chats);
  // The page remembers both choices and turns them on or off at each use.
  ctx->badges = add_choice(viewm, accel, "Show _Badges", ctx, toggle_chat_badges);
  ctx->timestamps = add_choice(viewm, accel, "Show _Timestamps", ctx, toggle_chat_timestamps);
  add_separator(viewm);
  add_item(viewm, accel, "Enter _Full Screen", "F11", ctx, full_screen);

  GtkWidget* win = add_menu(bar, "_Window");
  add_item(win, accel, "Mi_nimize", "<Control>m", ctx, minimize);
  add_item(win, accel, "_Maximize", nullptr, ctx, maximize);
  add_separator(win);
  add_item(win, accel, "_Close Window", nullptr, ctx, close_window);

  GtkWidget* help = add_menu(bar, "_Help");
  // No accelerator: one on the window would take "?" from the page's text fields; the page itself
  // opens the sheet on "?" outside them.
  add_item(help, accel, "_Keyboard Shortcuts", nullptr, ctx, show_shortcuts);
  return bar;
}

void show_view_choices(GtkWidget* menu_bar, const ViewChoices& choices) {
  auto* ctx = static_cast<MenuContext*>(g_object_get_data(G_OBJECT(menu_bar), "qv-menu-context"));
  if (!ctx) return;
  set_mark(ctx, ctx->badges, choices.show_badges);
  set_mark(ctx, ctx->timestamps, choices.show_timestamps);
}

}  // namespace qv::gtk
