#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "window_shell.hpp"

namespace qv::gtk {

// The standard menu bar: application menu (About, Quit), File, Edit, View,
// Window and an empty Help menu, with the usual accelerators.
GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, const std::string& app_name,
                          const std::string& app_version);

// Marks View → Show Badges and Show Timestamps of a bar from build_menu_bar as `choices` says.
void show_view_choices(GtkWidget* menu_bar, const ViewChoices& choices);

}  // namespace qv::gtk
