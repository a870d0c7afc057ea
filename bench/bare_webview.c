// The comparison point for the start-up benchmark: the least a WebKitGTK
// program does to show one line of text. One window of the same size with the
// same kind of header bar, the cache model that keeps nothing (corvane keeps
// the front end's files it has fetched) and the same light background,
// showing a page of one heading at the top left, where the application's
// roster heading stands. No front end is loaded: its start-up
// is what the application is measured on, not part of the baseline.
//   bare_webview [LEFT TOP]
// With LEFT and TOP (CSS pixels from the page's top left) the one line is a
// student's name where the roster's first row shows it instead.
#include <stdio.h>
#include <stdlib.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!doctype html><html data-theme=\"light\"><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#ffffff;color:#1f1d1a;font-family:sans-serif\">"
    "<h1 style=\"margin:24px 32px;font-size:22px\">Students</h1></body></html>";

static const char ROW_PAGE[] =
    "<!doctype html><html data-theme=\"light\"><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#ffffff;color:#1f1d1a;font-family:sans-serif\">"
    "<p style=\"position:absolute;margin:0;left:%dpx;top:%dpx;font-size:14px;line-height:20px\">Ada Lee</p>"
    "</body></html>";

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    char row_page[sizeof ROW_PAGE + 32];
    const char* page = PAGE;
    if (argc == 3) {
        snprintf(row_page, sizeof row_page, ROW_PAGE, atoi(argv[1]), atoi(argv[2]));
        page = row_page;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &white);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
    gtk_main();
    return 0;
}
