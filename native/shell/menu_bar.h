#pragma once
// The application menu as a GTK menu bar above the main window's page: the
// six menus with their ids and accelerators ("Command" is Ctrl here). Custom
// items reach app::handle_menu_event; Edit items drive the web view's own
// editing commands, and their shortcuts stay with the web view so that text
// fields keep their native Ctrl+C/Ctrl+V.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvane::shell {

class Shell;

// Builds the menu bar and registers MenuHandles. Once per process, on the
// main thread; later calls return the same menu bar.
GtkWidget* build_app_menu(Shell& shell);

// Puts the menu bar's accelerators on the window and points its Edit, View
// and Window items at the window and its web view.
void attach_app_menu(GtkWidget* menu_bar, GtkWindow* window, WebKitWebView* view);

// The item of that id in the menu bar (custom items only), or null; for tests.
GtkWidget* find_menu_item(GtkWidget* menu_bar, const char* id);

} // namespace corvane::shell
