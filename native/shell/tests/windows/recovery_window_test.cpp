// The recovery window of a start whose data could not be opened: its page,
// title and fixed size, and a close that waits for a running restore.
#include <gtest/gtest.h>

#include "app/recovery_state.h"
#include "shell/startup_shell.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

GtkWindow* window_of(WebKitWebView* view) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

class RecoveryWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto& harness = ShellHarness::get();
        if (!harness.states().try_get<app::RecoveryState>()) {
            harness.states().emplace<app::RecoveryState>(
                std::filesystem::path(), app::StartupFailureCause::plain(app::StartupFailureKind::AnotherInstance), -1);
        }
    }

    // Opens the window as a failed start does and waits for its page.
    WebKitWebView* open()
    {
        auto& harness = ShellHarness::get();
        auto opened = open_recovery_window(harness.shell());
        if (!opened) {
            ADD_FAILURE() << opened.error();
            return nullptr;
        }
        WebKitWebView* view = harness.view("recovery");
        if (!view || !harness.wait_for_load(view)) return nullptr;
        return view;
    }

    app::RecoveryState& recovery() { return *ShellHarness::get().states().try_get<app::RecoveryState>(); }
};

TEST_F(RecoveryWindow, ShowsTheRecoveryPageAtAFixedSizeUnderTheProductName)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/recovery.html");
    EXPECT_STREQ(gtk_window_get_title(window_of(view)), "Corvane");
    EXPECT_FALSE(gtk_window_get_resizable(window_of(view)));
    EXPECT_EQ(harness.run_js(view, "return [window.innerWidth, window.innerHeight, typeof window.__CORVANE_SHELL__];"),
              Json::array({560, 440, "object"}));
    harness.close_all_windows();
}

// The web process is started before the open decides on a window; the
// window chosen then shows its own page in that process and no other.
TEST_F(RecoveryWindow, AStartWhoseWebProcessBeganEarlyStillShowsTheWindowTheOpenChose)
{
    auto& harness = ShellHarness::get();
    harness.shell().start_web_process_early();
    WebKitWebView* view = open();
    ASSERT_NE(view, nullptr);
    harness.turn_until([&] { return std::string_view(webkit_web_view_get_uri(view)) == "app://localhost/recovery.html"; });
    ASSERT_STREQ(webkit_web_view_get_uri(view), "app://localhost/recovery.html");
    harness.wait_for_load(view);
    EXPECT_EQ(harness.run_js(view, "return [location.pathname, typeof window.__CORVANE_SHELL__, window.innerWidth];"),
              Json::array({"/recovery.html", "object", 560}));
    EXPECT_EQ(harness.view("main"), nullptr);
    harness.close_all_windows();
}

struct CloseCase {
    bool restore_running;
    bool stays_open;
};

class RecoveryWindowClose : public RecoveryWindow, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(RecoveryWindowClose, IsRefusedOnlyWhileARestoreRuns)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* view = open();
    ASSERT_NE(view, nullptr);
    recovery().restore_in_progress.store(GetParam().restore_running);

    // The close button and a page's own window.close() both ask the window.
    gtk_window_close(window_of(view));
    if (GetParam().stays_open) {
        harness.drain();
        EXPECT_EQ(harness.view("recovery"), view);
        harness.run_js(view, "window.close(); return null;");
        harness.drain();
        EXPECT_EQ(harness.view("recovery"), view);
    } else {
        EXPECT_TRUE(harness.turn_until([&] { return harness.view("recovery") == nullptr; }));
    }
    recovery().restore_in_progress.store(false);
    harness.close_all_windows();
}

INSTANTIATE_TEST_SUITE_P(Restore, RecoveryWindowClose,
                         ::testing::Values(CloseCase{true, true}, CloseCase{false, false}));

} // namespace
} // namespace corvane::shell::testing
