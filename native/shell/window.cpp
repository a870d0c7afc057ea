#include "shell/window.h"

#include <algorithm>
#include <functional>

namespace corvane::shell {
namespace {

// The work area of the monitor the window will open on (the primary one, or
// the first when none is marked primary).
GdkRectangle work_area()
{
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return area;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

GtkWidget* build_header_bar(const WindowSpec& spec)
{
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":minimize,maximize,close");
    if (spec.hide_title_text) {
        // An empty custom title keeps the bar's height and buttons but shows
        // no text; the window title stays set for the window list.
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    } else {
        gtk_header_bar_set_title(GTK_HEADER_BAR(bar), spec.title.c_str());
    }
    return bar;
}

// Asks the window's keep-open rule before a close request goes ahead.
void guard_close_requests(GtkWidget* window, const std::function<bool()>& keep_open)
{
    if (!keep_open) return;
    auto* rule = new std::function<bool()>(keep_open);
    g_object_set_data_full(G_OBJECT(window), "corvane-keep-open", rule,
                           [](gpointer rule) { delete static_cast<std::function<bool()>*>(rule); });
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer rule) -> gboolean {
                         return (*static_cast<std::function<bool()>*>(rule))() ? TRUE : FALSE;
                     }),
                     rule);
}

} // namespace

GtkWidget* build_window(GtkApplication* application, WebKitWebView* view, const WindowSpec& spec,
                        GtkWidget* menu_bar)
{
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    // An ordinary header bar above the page, never one floating over it: a
    // bar over the page takes the pointer presses meant for the page's own
    // top bar, and its window buttons hide what lies beneath them.
    gtk_window_set_titlebar(GTK_WINDOW(window), build_header_bar(spec));
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    guard_close_requests(window, spec.keep_open);

    int width = spec.width;
    int height = spec.height;
    GdkRectangle area = work_area();
    if (area.width > 0 && area.height > 0) {
        width = std::min(width, area.width);
        height = std::min(height, area.height);
    }
    // The minimum is the page's own area, so it applies to the web view.
    gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width, spec.min_height);
    // The configured size is the page's; a menu bar above it comes on top.
    int menu_height = 0;
    if (menu_bar) {
        gtk_widget_show_all(menu_bar); // hidden items measure nothing
        gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
    }
    if (area.height > 0) height = std::min(height, area.height - menu_height);
    gtk_window_set_default_size(GTK_WINDOW(window), std::max(width, spec.min_width),
                                std::max(height, spec.min_height) + menu_height);

    GtkWidget* page = GTK_WIDGET(view);
    if (menu_bar) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), page, TRUE, TRUE, 0);
        page = column;
        // Without a compositor, the page under a closed menu stays blank until
        // the page paints again; ask for that paint as the menu closes.
        g_signal_connect_swapped(menu_bar, "deactivate", G_CALLBACK(gtk_widget_queue_draw), view);
    }
    gtk_container_add(GTK_CONTAINER(window), page);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return window;
}

} // namespace corvane::shell
