// Calling-thread commands run on the shell's command thread, in call order,
// while the main loop goes on turning; commands that drive windows run on the
// main thread; a long reply reaches the page whole, in parts, with every
// character as the command wrote it.
#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/ipc_protocol.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

// Texts that a string conversion or a cut between parts could get wrong.
const std::vector<std::string> kAwkwardTexts = {
    "plain", "single ' quote", "double \" quote", "back \\ slash", "\\' both", "line\nfeed\rreturn\ttab",
    std::string("nul \0 inside", 12), "\u00e9t\u00e9", "line\u2028separator\u2029paragraph", "emoji \U0001F600 pair",
    "\u20ac uro", "ctl \x01\x1f del \x7f", "${template} `tick`", "</script>",
};

// `rows` rows of the awkward texts: over the long-reply threshold from a few
// hundred rows, over one part from some tens of thousands.
Json long_reply(int rows)
{
    Json out = Json::array();
    for (int i = 0; i < rows; ++i) out.push_back({{"i", i}, {"text", kAwkwardTexts[i % kAwkwardTexts.size()]}});
    return out;
}

// Row `i` of long_reply written straight to text, as the database's lists are.
void write_row(commands::JsonWriter& out, int i)
{
    out.begin_object();
    out.key("i");
    out.integer(i);
    out.key("text");
    out.string(kAwkwardTexts[i % kAwkwardTexts.size()]);
    out.end_object();
}

// The same rows written straight to text.
commands::JsonText long_written_reply(int rows)
{
    commands::JsonWriter out;
    out.begin_array();
    for (int i = 0; i < rows; ++i) write_row(out, i);
    out.end_array();
    return std::move(out).finish();
}

// The same rows sent in parts while they are written, as the database's
// lists are; with `fail`, the call fails after its parts went.
std::expected<commands::JsonText, Json> streamed_reply(int rows, std::optional<bool> fail, commands::ReplyParts* parts)
{
    commands::JsonWriter out;
    out.begin_array();
    for (int i = 0; i < rows; ++i) {
        write_row(out, i);
        out.send_part_if_full(parts);
    }
    out.end_array();
    if (fail.value_or(false)) return std::unexpected(Json("the last row could not be read"));
    return std::move(out).finish();
}

std::mutex order_mutex;
std::vector<int> call_order;

Json note_call(int n)
{
    // A little work, so that calls made at once overlap if they could.
    std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
    std::lock_guard lock(order_mutex);
    call_order.push_back(n);
    return Json{{"onMainThread", std::this_thread::get_id() == kMainThread}};
}

// True when the main loop turned while this command ran: a command on the
// main thread could never see it.
bool wait_for_main_loop()
{
    auto turned = std::make_shared<std::atomic<bool>>(false);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer flag) {
            static_cast<std::shared_ptr<std::atomic<bool>>*>(flag)->get()->store(true);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::atomic<bool>>(turned),
        [](gpointer flag) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(flag); });
    if (std::this_thread::get_id() == kMainThread) return false;
    for (int i = 0; i < 1000 && !turned->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return turned->load();
}

// Records the status of every long_reply call the page makes (the page's
// own start-up makes calls of its own meanwhile).
const char* kRecordStatuses = R"JS(
  if (!window.__statuses) {
    window.__statuses = [];
    const plain = window.fetch;
    window.fetch = async (...a) => {
      const r = await plain(...a);
      if (/\/(long_(object_|written_)?|streamed_)reply\?/.test(String(a[0]))) window.__statuses.push(r.status);
      return r;
    };
  }
  window.__statuses.length = 0;
)JS";

} // namespace

void bind_calling_thread_test_commands(commands::CommandTable& table)
{
    using commands::arg;
    table.bind("long_reply", commands::Mode::Thread, arg<int>("rows"), long_reply);
    table.bind("long_written_reply", commands::Mode::Thread, arg<int>("rows"), long_written_reply);
    table.bind("streamed_reply", commands::Mode::Thread, arg<int>("rows"), commands::opt_arg<bool>("fail"),
               commands::reply_in_parts, streamed_reply);
    // Not a list: its parts are pieces of one text.
    table.bind("long_object_reply", commands::Mode::Thread, arg<int>("rows"),
               [](int rows) { return Json{{"rows", long_reply(rows)}}; });
    table.bind("note_call", commands::Mode::Thread, arg<int>("n"), note_call);
    table.bind("set_menu_state", commands::Mode::Thread,
               [] { return Json{{"onMainThread", std::this_thread::get_id() == kMainThread}}; });
    table.bind("wait_for_main_loop", commands::Mode::Thread, wait_for_main_loop);
}

namespace {

TEST(CallingThreadCommands, RunOffTheMainThreadInCallOrderWhileTheMainLoopTurns)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);
    {
        std::lock_guard lock(order_mutex);
        call_order.clear();
    }
    Json replies = harness.run_js(page, R"JS(
      const shell = window.__CORVANE_SHELL__;
      const calls = [];
      for (let n = 0; n < 24; n++) {
        calls.push(n % 8 === 7 ? shell.invoke('set_menu_state', {}) : shell.invoke('note_call', { n }));
      }
      calls.push(shell.invoke('wait_for_main_loop', {}));
      return await Promise.all(calls);
    )JS");
    ASSERT_TRUE(replies.is_array()) << replies.dump();
    ASSERT_EQ(replies.size(), 25u);
    std::vector<int> expected_order;
    for (int n = 0; n < 24; ++n) {
        bool window_command = n % 8 == 7;
        EXPECT_EQ(replies[n]["onMainThread"], window_command) << n;
        if (!window_command) expected_order.push_back(n);
    }
    EXPECT_EQ(replies[24], true) << "the main loop stood still while a command ran";
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(call_order, expected_order);
    harness.close_all_windows();
}

TEST(CallingThreadCommands, ALongReplyReachesThePageWholeInPartsAShortOneInTheBody)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);
    harness.run_js(page, kRecordStatuses);

    // 10 rows: a short reply; 2,000: one part; 200,000: several parts. A
    // list is cut between its elements, anything else into pieces of text.
    for (auto [command, rows] : {std::pair{"long_reply", 10}, {"long_reply", 2000}, {"long_reply", 200000},
                                 {"long_written_reply", 2000}, {"long_written_reply", 200000},
                                 {"long_object_reply", 2000}, {"long_object_reply", 200000}}) {
        Json expected =
            std::string_view(command) == "long_object_reply" ? Json{{"rows", long_reply(rows)}} : long_reply(rows);
        std::size_t text_size = expected.dump().size();
        Json outcome = harness.run_js(page, R"JS(
          window.__statuses.length = 0;
          const value = await window.__CORVANE_SHELL__.invoke(args.command, { rows: args.rows });
          return { value, statuses: window.__statuses };
        )JS", Json{{"command", command}, {"rows", rows}});
        ASSERT_TRUE(outcome.contains("value")) << outcome.dump().substr(0, 500);
        EXPECT_TRUE(outcome["value"] == expected) << command << ": " << rows << " rows came back changed";
        int expected_status = text_size >= kLongReplyMinBytes ? 202 : 200;
        EXPECT_EQ(outcome["statuses"], Json::array({expected_status})) << command << ": " << rows << " rows";
    }
    harness.close_all_windows();
}

// Arguments may travel as the UTF-8 bytes of their JSON text (a large one is
// made in pieces that way); bytes the caller does not mark so stay a raw payload.
TEST(CallingThreadCommands, ArgumentsSentAsTheBytesOfTheirJsonTextArriveAsThoseArguments)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);
    Json outcome = harness.run_js(page, R"JS(
      const shell = window.__CORVANE_SHELL__;
      const bytes = new TextEncoder().encode(JSON.stringify({ rows: 3 }));
      const asJson = await shell.invoke('long_reply', bytes, { headers: { 'Content-Type': 'application/json' } });
      let raw = null;
      try {
        raw = { value: await shell.invoke('long_reply', bytes) };
      } catch (error) {
        raw = { failure: String(error) };
      }
      return { asJson, raw };
    )JS");
    EXPECT_EQ(outcome["asJson"], long_reply(3)) << outcome.dump();
    EXPECT_TRUE(outcome["raw"].contains("failure")) << outcome.dump();
    harness.close_all_windows();
}

// A list sent in parts while it is written reaches the page whole; one that
// fails after its parts went is the failure, and the page goes on.
TEST(CallingThreadCommands, AListSentWhileItIsWrittenReachesThePageWholeOrAsItsFailure)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);
    harness.run_js(page, kRecordStatuses);
    // 100 rows: under one part, in the body; 200,000: about a dozen parts.
    for (int rows : {100, 200000}) {
        Json outcome = harness.run_js(page, R"JS(
          window.__statuses.length = 0;
          const value = await window.__CORVANE_SHELL__.invoke('streamed_reply', { rows: args.rows });
          return { value, statuses: window.__statuses };
        )JS", Json{{"rows", rows}});
        ASSERT_TRUE(outcome.contains("value")) << outcome.dump().substr(0, 500);
        EXPECT_TRUE(outcome["value"] == long_reply(rows)) << rows << " rows came back changed";
        EXPECT_EQ(outcome["statuses"], Json::array({rows > 100 ? 202 : 200})) << rows << " rows";
    }
    Json failed = harness.run_js(page, R"JS(
      window.__statuses.length = 0;
      let failure = null;
      try {
        await window.__CORVANE_SHELL__.invoke('streamed_reply', { rows: 200000, fail: true });
      } catch (error) {
        failure = error;
      }
      const statuses = window.__statuses.slice();
      const after = await window.__CORVANE_SHELL__.invoke('long_reply', { rows: 3 });
      return { failure, statuses, after };
    )JS");
    EXPECT_EQ(failed["failure"], "the last row could not be read") << failed.dump().substr(0, 500);
    ASSERT_EQ(failed["statuses"].size(), 1u) << failed.dump().substr(0, 500);
    EXPECT_GE(failed["statuses"][0].get<int>(), 400);
    EXPECT_EQ(failed["after"], long_reply(3));
    harness.close_all_windows();
}

TEST(CallingThreadCommands, APartForACallThePageDoesNotHaveChangesNothing)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);
    // A part for a call of a page that has since reloaded: no call has that number.
    Json value = harness.run_js(page, R"JS(
      window.__CORVANE_SHELL_REPLY__(7, '["stale"]', true);
      return await window.__CORVANE_SHELL__.invoke('long_reply', { rows: 3 });
    )JS");
    EXPECT_EQ(value, long_reply(3));
    harness.close_all_windows();
}

} // namespace
} // namespace corvane::shell::testing
