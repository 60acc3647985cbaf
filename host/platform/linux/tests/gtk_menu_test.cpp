// The View menu's check marks for the chat's choices: they show what the page says, and choosing
// one asks the page instead of changing the mark.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "linux/gtk_menu.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds; false if it did not within a minute (a hung engine).
template <typename Done>
bool run_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // TRUE sleeps until an event is ready instead of spinning; callbacks run in here on this
    // thread, so `done` can read plain locals they set.
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

class ViewMenuTest : public ::testing::Test {
 protected:
  // Unlike gtk_init, gtk_init_check returns false without a display instead of ending the process,
  // so the suite can fail with a message.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    bar_ = gtk::build_menu_bar(GTK_WINDOW(window_), view_, "QuorVista", "1.0");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    // The window now holds the box, and through it the bar and the view, so destroying the window
    // in TearDown takes all of them down.
    gtk_container_add(GTK_CONTAINER(window_), box);
    // A page that keeps the menu commands it hears.
    bool loaded = false;
    const gulong id = g_signal_connect(view_, "load-changed",
                                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                                       }),
                                       &loaded);
    webkit_web_view_load_html(view_,
                              "<script>window.heard = []; addEventListener('quorvista:menu', (e) => "
                              "heard.push(e.detail));</script>",
                              "http://localhost/");
    ASSERT_TRUE(run_until([&] { return loaded; })) << "the page did not load";
    // The handler writes to the local `loaded`, so it must not outlive this call: a later load
    // would write to a dead stack slot.
    g_signal_handler_disconnect(view_, id);
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  GtkCheckMenuItem* item(const std::string& label) {
    GtkCheckMenuItem* found = nullptr;
    // Frees only the list cells; the widgets still belong to their container, so the returned item
    // stays valid while the window lives.
    g_autoptr(GList) menus = gtk_container_get_children(GTK_CONTAINER(bar_));
    for (GList* m = menus; m && !found; m = m->next) {
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
      if (!submenu) continue;
      g_autoptr(GList) items = gtk_container_get_children(GTK_CONTAINER(submenu));
      for (GList* i = items; i && !found; i = i->next)
        if (GTK_IS_CHECK_MENU_ITEM(i->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) == label)
          found = GTK_CHECK_MENU_ITEM(i->data);
    }
    return found;
  }
  bool marked(const std::string& label) { return gtk_check_menu_item_get_active(item(label)); }

  // The menu commands the page heard, in order, as JSON.
  std::string heard() {
    struct Answer {
      bool done = false;
      std::string text;
    } answer;
    // The call returns at once and the callback fills `answer` later, from the main loop that
    // run_until drives below.
    webkit_web_view_evaluate_javascript(
        view_, "JSON.stringify(heard)", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer p) {
          auto* a = static_cast<Answer*>(p);
          g_autoptr(JSCValue) value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          // A failed script gives no value: the text stays empty, which equals none of the
          // expected JSON arrays, and `done` is still set so the wait ends.
          if (value) {
            g_autofree char* text = jsc_value_to_string(value);
            a->text = text;
          }
          a->done = true;
        },
        &answer);
    EXPECT_TRUE(run_until([&] { return answer.done; })) << "the page did not answer";
    return answer.text;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* bar_ = nullptr;
};

TEST_F(ViewMenuTest, MarksWhatThePageSaysWithoutTellingThePageAgain) {
  ASSERT_TRUE(item("Show _Badges") && item("Show _Timestamps"));
  EXPECT_FALSE(marked("Show _Badges"));
  EXPECT_FALSE(marked("Show _Timestamps"));
  // Starting from both off, each step changes one mark and keeps the other, so each is seen going
  // on and off independently.
  for (const ViewChoices choices : {ViewChoices{true, false}, ViewChoices{true, true},
                                    ViewChoices{false, true}, ViewChoices{false, false}}) {
    gtk::show_view_choices(bar_, choices);
    EXPECT_EQ(marked("Show _Badges"), choices.show_badges);
    EXPECT_EQ(marked("Show _Timestamps"), choices.show_timestamps);
  }
  // GTK activates a check item also when code changes its mark, so an empty list shows that these
  // updates were not sent to the page as choices.
  EXPECT_EQ(heard(), "[]");
}

TEST_F(ViewMenuTest, ChoosingAnItemAsksThePageAndLeavesTheMarkToItsAnswer) {
  // Activating a check item normally flips its mark; the next check shows that the flip does not
  // stand.
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Show _Badges")));
  EXPECT_FALSE(marked("Show _Badges"));  // not until the page says so
  EXPECT_EQ(heard(), R"(["toggle-chat-badges"])");

  gtk::show_view_choices(bar_, {.show_badges = true, .show_timestamps = false});
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Show _Timestamps")));
  // Badges is on this time, so a flip left in place would show as off.
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Show _Badges")));
  EXPECT_TRUE(marked("Show _Badges"));
  EXPECT_FALSE(marked("Show _Timestamps"));
  // The page's list is never cleared, so the first command of this test is still at its head.
  EXPECT_EQ(heard(), R"(["toggle-chat-badges","toggle-chat-timestamps","toggle-chat-badges"])");
}

}  // namespace
}  // namespace qv
