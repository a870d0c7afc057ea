// The local-file scheme as a page of the application's origin reads it:
// files inside the interviews folder are served with a policy that runs no
// script; another host, a hard link to a file outside the folder and files
// outside it are refused with a text that says why.
#include <filesystem>
#include <cctype>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/app_data_dir.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Fetches each URL in args and answers status and text.
const char* kFetchAll = R"JS(
  const out = [];
  for (const url of args) {
    try {
      const r = await fetch(url);
      out.push({ status: r.status, text: await r.text() });
    } catch (e) {
      out.push({ status: 0, text: String(e) });
    }
  }
  return out;
)JS";

std::string asset_url(std::string_view host, const fs::path& path)
{
    std::string encoded;
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') encoded.push_back(static_cast<char>(c));
        else encoded += fmt::format("%{:02X}", c);
    }
    return "asset://" + std::string(host) + "/" + encoded;
}

TEST(LocalFiles, AnOwnPageReadsOnlyPlainFilesOfTheInterviewsFolderFromLocalhost)
{
    auto data_dir = platform::app_data_dir();
    ASSERT_TRUE(data_dir) << data_dir.error();
    const fs::path data = *data_dir / "corvane-data";
    const fs::path inside = data / "interviews" / "s-1" / "notes.txt";
    const fs::path page = data / "interviews" / "s-1" / "page.html";
    const fs::path outside = data / "audio" / "secret.txt";
    const fs::path hard_link = data / "interviews" / "s-1" / "linked.txt";
    write_file(inside, "inside the scope");
    write_file(page, "<script>document.title = 'ran'</script>");
    write_file(outside, "outside the scope");
    fs::remove(hard_link);
    fs::create_hard_link(outside, hard_link);

    auto& harness = ShellHarness::get();
    WebKitWebView* view = harness.open_page("main", "index.html");
    ASSERT_NE(view, nullptr);
    // A document of the application's origin without the page's policy, whose
    // connect-src leaves local files to media elements only.
    bool loaded = false;
    gulong handler = g_signal_connect(view, "load-changed",
                                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                                          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                                      }),
                                      &loaded);
    webkit_web_view_load_html(view, "<p>probe</p>", "app://localhost/probe.html");
    ASSERT_TRUE(harness.turn_until([&] { return loaded; }));
    g_signal_handler_disconnect(view, handler);

    Json replies = harness.run_js(view, kFetchAll,
                                  Json::array({asset_url("localhost", inside), asset_url("localhost", page),
                                               asset_url("example.org", inside), asset_url("localhost", outside),
                                               asset_url("localhost", hard_link),
                                               asset_url("localhost", data / "interviews" / "s-1" / ".." / ".." /
                                                                          "audio" / "secret.txt")}));
    ASSERT_TRUE(replies.is_array() && replies.size() == 6) << replies;
    EXPECT_EQ(replies[0]["status"], 200);
    EXPECT_EQ(replies[0]["text"], "inside the scope");
    EXPECT_EQ(replies[1]["status"], 200);
    EXPECT_EQ(replies[2]["status"], 403);
    EXPECT_EQ(replies[2]["text"], "Local files are served only from asset://localhost.");
    EXPECT_EQ(replies[3]["status"], 403);
    EXPECT_NE(replies[3]["text"].get<std::string>().find("outside the interviews folder"), std::string::npos);
    EXPECT_EQ(replies[4]["status"], 403);
    EXPECT_NE(replies[4]["text"].get<std::string>().find("more than one name (a hard link)"), std::string::npos)
        << replies[4]["text"];
    EXPECT_EQ(replies[5]["status"], 403); // a path that climbs out
    EXPECT_NE(replies[5]["text"], "outside the scope");

    // Shown as a document (which an application window never does), the
    // HTML file placed in the folder runs none of its script.
    harness.shell().release_navigation_guard(view);
    ASSERT_TRUE(harness.navigate(view, asset_url("localhost", page)));
    EXPECT_TRUE(std::string_view(webkit_web_view_get_uri(view)).starts_with("asset://localhost/"));
    // Its script would have set the title; in the sandbox no script runs.
    EXPECT_NE(harness.run_js(view, "return document.title"), Json("ran"));
    harness.close_all_windows();
}

TEST(LocalFiles, AFileChangedUnderTheSameAddressIsReadAfresh)
{
    auto data_dir = platform::app_data_dir();
    ASSERT_TRUE(data_dir) << data_dir.error();
    const fs::path file = *data_dir / "corvane-data" / "interviews" / "s-2" / "take.txt";
    write_file(file, "first take");
    auto& harness = ShellHarness::get();
    WebKitWebView* view = harness.open_page("main", "index.html");
    ASSERT_NE(view, nullptr);
    const Json url = Json::array({asset_url("localhost", file)});
    Json first = harness.run_js(view, kFetchAll, url);
    ASSERT_TRUE(first.is_array() && first.size() == 1) << first;
    EXPECT_EQ(first[0]["text"], "first take");
    // Recorded again: the page's next read gets the new bytes, not what the
    // engine kept of the first.
    write_file(file, "second take, longer");
    Json second = harness.run_js(view, kFetchAll, url);
    ASSERT_TRUE(second.is_array() && second.size() == 1) << second;
    EXPECT_EQ(second[0]["text"], "second take, longer");
    harness.close_all_windows();
}

} // namespace
} // namespace corvane::shell::testing
