// The chrome's light or dark look on GTK's own settings: asking for the look
// already in effect changes nothing there, since every change makes GTK load
// and apply its whole theme again; the windows' surfaces are painted either way.
#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk_window_appearance.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

bool settings_prefer_dark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

TEST(GtkWindowAppearance, ChangesGtkSettingsOnlyWhenTheLookChanges)
{
    ShellHarness::get(); // GTK is up
    GtkSettings* settings = gtk_settings_get_default();
    ASSERT_NE(settings, nullptr);
    int changes = 0;
    gulong watch = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                    G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }),
                                    &changes);
    std::vector<bool> painted;
    GtkWindowAppearance appearance([&painted](bool dark) { painted.push_back(dark); });

    appearance.prefer_dark(false);
    const int start = changes;
    appearance.prefer_dark(true);
    EXPECT_TRUE(settings_prefer_dark());
    EXPECT_EQ(changes, start + 1);
    appearance.prefer_dark(true);
    EXPECT_EQ(changes, start + 1) << "the same look again leaves GTK's settings alone";
    appearance.prefer_dark(false);
    EXPECT_FALSE(settings_prefer_dark());
    EXPECT_EQ(changes, start + 2);
    appearance.prefer_dark(false);
    EXPECT_EQ(changes, start + 2);
    EXPECT_EQ(painted, (std::vector<bool>{false, true, true, false, false})) << "the surfaces follow every request";

    g_signal_handler_disconnect(settings, watch);
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
}

} // namespace
} // namespace corvane::shell::testing
