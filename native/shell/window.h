#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window_spec.h"

namespace corvane::shell {

// Builds and shows the top-level window around a web view: header bar with
// the window buttons and no title text, configured size reduced to the
// monitor's work area, minimum size, centred. A menu bar, when given, sits
// above the page.
GtkWidget* build_window(GtkApplication* application, WebKitWebView* view, const WindowSpec& spec,
                        GtkWidget* menu_bar = nullptr);

} // namespace corvane::shell
