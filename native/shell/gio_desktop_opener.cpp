/*
 * Turns a path into a file URI and has GIO launch the default application for it, returning GIO's
 * message, or a fixed text when it gives none, if either step fails.
 */
#include "shell/gio_desktop_opener.h"

#include <gio/gio.h>

namespace corvane::shell {

std::expected<void, std::string> GioDesktopOpener::open_file(const std::string& path)
{
    GError* error = nullptr;
    // Fails for a relative path, as a file URI needs an absolute one.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = error ? error->message : "the path cannot be named as a file address";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!opened) {
        std::string text = error ? error->message : "no application opens this file";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    return {};
}

} // namespace corvane::shell
