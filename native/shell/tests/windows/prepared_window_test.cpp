// A window whose page starts before the window may open: the page loads with
// no window shown, and the window that opens later shows that very page,
// whose calls then answer; a page given up is gone and never shows.
#include <gtest/gtest.h>

#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

WindowSpec prepared_spec()
{
    WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.title = "main";
    spec.width = spec.min_width = 640;
    spec.height = spec.min_height = 480;
    return spec;
}

TEST(PreparedWindow, OpensOnThePageThatBeganLoadingBeforeItAndItsCallsAnswer)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* prepared = harness.shell().prepare_window(prepared_spec());
    ASSERT_NE(prepared, nullptr);
    // Not one of the shell's windows yet: nothing shows, nothing may call.
    EXPECT_EQ(harness.view("main"), nullptr);
    EXPECT_FALSE(harness.shell().owns(prepared));
    EXPECT_FALSE(GTK_IS_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(prepared))));

    auto opened = harness.shell().open_window(prepared_spec());
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(harness.view("main"), prepared);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(prepared));
    ASSERT_TRUE(GTK_IS_WINDOW(window));
    EXPECT_TRUE(gtk_widget_get_visible(window));
    ASSERT_TRUE(harness.wait_for_load(prepared));
    EXPECT_STREQ(webkit_web_view_get_uri(prepared), "app://localhost/index.html");

    Json reply = harness.run_js(prepared, "return await window.__CORVANE_SHELL__.invoke('note_call', { n: 1 });");
    EXPECT_EQ(reply, (Json{{"onMainThread", false}}));
    harness.close_all_windows();
}

TEST(PreparedWindow, APageGivenUpIsGoneAndTheWindowOpensOnAPageOfItsOwn)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* prepared = harness.shell().prepare_window(prepared_spec());
    ASSERT_NE(prepared, nullptr);
    g_object_add_weak_pointer(G_OBJECT(prepared), reinterpret_cast<gpointer*>(&prepared));
    harness.shell().discard_prepared_window();
    EXPECT_EQ(prepared, nullptr);
    harness.drain();
    EXPECT_EQ(harness.view("main"), nullptr);

    WebKitWebView* shown = harness.open_page("main", "index.html");
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(webkit_web_view_get_uri(shown), "app://localhost/index.html");
    harness.close_all_windows();
}

} // namespace
} // namespace corvane::shell::testing
