// The front end's files as a window loads them: each file the page and its
// preloads name crosses the embedded-files scheme once per load, not once
// for the preload and again for its use.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

void count_load(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer counts)
{
    std::string uri = webkit_uri_request_get_uri(request);
    if (uri.starts_with("app://")) ++(*static_cast<std::map<std::string, int>*>(counts))[uri];
}

TEST(FrontEndFiles, EachFileOfTheMainPageIsFetchedOncePerLoad)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* view = harness.open_page("main", "index.html");
    ASSERT_NE(view, nullptr);
    // A second load of the page, watched from its start: the first one
    // began while the window was built.
    std::map<std::string, int> counts;
    gulong handler = g_signal_connect(view, "resource-load-started", G_CALLBACK(count_load), &counts);
    ASSERT_TRUE(harness.navigate(view, "app://localhost/index.html"));
    // The module graph of the page has run once its entry script has.
    ASSERT_TRUE(harness.turn_until([&] {
        return harness.run_js(view, "return document.getElementById('root')?.childElementCount ?? 0") != Json(0);
    }));
    g_signal_handler_disconnect(view, handler);

    int scripts = 0;
    for (const auto& [uri, count] : counts) {
        EXPECT_EQ(count, 1) << uri;
        if (uri.ends_with(".js")) ++scripts;
    }
    // The entry script, the shared chunk and its runtime at least.
    EXPECT_GE(scripts, 3) << "the page's scripts were not seen loading";
    harness.close_all_windows();
}

} // namespace
} // namespace corvane::shell::testing
