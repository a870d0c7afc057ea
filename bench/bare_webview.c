// The comparison point for the start-up benchmark: the least a WebKitGTK
// program does to show the same page. It serves the built front end from
// disk on an app:// scheme and opens one window of the same size with the
// same kind of header bar. Like corvane on a fresh start it starts the page
// in the theme the page will show (light), on a view of that background and
// with the same cache model: otherwise the page would first draw its built-in
// dark theme and restyle itself once it has read its preference, work that
// corvane does not do and that the comparison would count against it.
//   bare_webview <folder of the built front end>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* dist;

static void serve(WebKitURISchemeRequest* request, gpointer data)
{
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || g_str_equal(path, "/")) path = "/index.html";
    gchar* file = g_build_filename(dist, path, NULL);
    gchar* body = NULL;
    gsize size = 0;
    if (!g_file_get_contents(file, &body, &size, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    const char* type = g_str_has_suffix(path, ".js") ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                                                         : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
    g_free(file);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        g_printerr("usage: %s <folder of the built front end>\n", argv[0]);
        return 2;
    }
    dist = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* theme = webkit_user_script_new(
        "document.documentElement&&document.documentElement.setAttribute('data-theme','light');",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, theme);
    webkit_user_script_unref(theme);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    g_object_unref(content);
    GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &white);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_main();
    return 0;
}
