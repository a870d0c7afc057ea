// What the page stores (local storage and the engine's databases) lies in
// web-view folders that only the owner can open, from the moment the engine
// first writes there, not only after the next start has tightened them.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

namespace fs = std::filesystem;

TEST(WebViewStorage, ThePagesStoredDataLiesInFoldersOnlyTheOwnerCanOpen)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* view = harness.open_page("storage", "index.html");
    ASSERT_TRUE(view);
    ASSERT_EQ(harness.run_js(view, "localStorage.setItem('corvane-test', 'kept'); return localStorage.getItem('corvane-test');"),
              "kept");

    const std::string id = "com.corvane.app";
    const fs::path data = fs::path(g_get_user_data_dir()) / id / "webview";
    const fs::path cache = fs::path(g_get_user_cache_dir()) / id / "webview";
    // The engine writes its storage a moment after the page asked.
    ASSERT_TRUE(harness.turn_until([&] {
        std::error_code ec;
        return fs::is_directory(data, ec) && !fs::is_empty(data, ec);
    })) << data;
    for (const fs::path& folder : {data, cache}) {
        SCOPED_TRACE(folder.string());
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
}

} // namespace
} // namespace corvane::shell::testing
