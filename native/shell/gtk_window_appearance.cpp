#include "shell/gtk_window_appearance.h"

#include <gtk/gtk.h>

namespace corvane::shell {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

} // namespace

void GtkWindowAppearance::prefer_dark(std::optional<bool> dark)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    if (dark) {
        // Every setting of it, even to the value it has, makes GTK load and
        // apply its theme again, which holds up the main loop (the page's
        // start among it) for a frame or more.
        gboolean current = FALSE;
        g_object_get(settings, kPreferDark, &current, nullptr);
        if ((current != FALSE) != *dark) g_object_set(settings, kPreferDark, *dark ? TRUE : FALSE, nullptr);
    } else {
        // Back to the session's value (settings.ini, XSETTINGS), as if never set.
        gtk_settings_reset_property(settings, kPreferDark);
    }
    if (surfaces_) surfaces_(dark.value_or(desktop_prefers_dark()));
}

bool desktop_prefers_dark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, kPreferDark, &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    bool dark = prefer_dark || (theme_name && (g_str_has_suffix(theme_name, "-dark") || g_str_has_suffix(theme_name, ":dark")));
    g_free(theme_name);
    return dark;
}

} // namespace corvane::shell
