// The window that says what a long start-up is doing: made on the first
// notice, kept for the next, impossible to close, and gone with its owner.
#include <gtest/gtest.h>

#include "shell/startup_notice.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

TEST(StartupNotice, ShowsEachNoticeInOneWindowThatGoesWithIt)
{
    ShellHarness::get(); // GTK is up
    GtkWidget* shown = nullptr;
    {
        StartupNotice notice;
        EXPECT_EQ(notice.window(), nullptr) << "no window before the first notice";
        EXPECT_EQ(notice.text(), "");

        notice.show("Saving a copy of your data.");
        shown = notice.window();
        ASSERT_NE(shown, nullptr);
        g_object_add_weak_pointer(G_OBJECT(shown), reinterpret_cast<gpointer*>(&shown));
        EXPECT_TRUE(gtk_widget_get_visible(shown));
        EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(shown)));
        EXPECT_EQ(notice.text(), "Saving a copy of your data.");

        notice.show("Updating your data.");
        EXPECT_EQ(notice.window(), shown) << "later notices reuse the window";
        EXPECT_EQ(notice.text(), "Updating your data.");
    }
    EXPECT_EQ(shown, nullptr) << "the window is destroyed with the notice";
}

} // namespace
} // namespace corvane::shell::testing
