// Task commands answer from the async runtime's worker threads; the shell
// carries each reply back to the page that made the call, and calls that
// overlap each get their own.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/panic_hook.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

// Holds every arriving call until `expected` calls are in flight at once.
struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived_cv;
    int arrived = 0;

    bool meet(int expected)
    {
        std::unique_lock lock(mutex);
        ++arrived;
        arrived_cv.notify_all();
        // Bounded only so that a shell that serialises calls fails the test
        // instead of hanging it.
        return arrived_cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= expected; });
    }
};

Meeting& meeting() { static Meeting m; return m; }

constexpr commands::CommandSpec kSpecs[] = {
    {"meet_then_answer", commands::Mode::Task},
    {"fault_in_task", commands::Mode::Task},
    // calling_thread_test.cpp
    {"long_reply", commands::Mode::Thread},
    {"long_written_reply", commands::Mode::Thread},
    {"streamed_reply", commands::Mode::Thread},
    {"long_object_reply", commands::Mode::Thread},
    {"note_call", commands::Mode::Thread},
    {"set_menu_state", commands::Mode::Thread},
    {"wait_for_main_loop", commands::Mode::Thread},
};

std::expected<Json, Json> meet_then_answer(std::string tag, bool refuse, int expected)
{
    bool on_main = std::this_thread::get_id() == kMainThread;
    if (!meeting().meet(expected)) return std::unexpected(Json("the other call never arrived"));
    if (refuse) return std::unexpected(Json{{"code", "Other"}, {"message", tag}});
    return Json{{"tag", tag}, {"onMainThread", on_main}};
}

} // namespace

std::span<const commands::CommandSpec> test_command_specs() { return kSpecs; }

void bind_test_commands(commands::CommandTable& table)
{
    using commands::arg;
    table.bind("meet_then_answer", commands::Mode::Task, arg<std::string>("tag"), arg<bool>("refuse"),
               arg<int>("expected"), meet_then_answer);
    table.bind("fault_in_task", commands::Mode::Task, []() -> int { throw std::runtime_error("a fault in a task"); });
    bind_calling_thread_test_commands(table);
}

namespace {

const char* kOverlappingCalls = R"JS(
  const shell = window.__CORVANE_SHELL__;
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  return await Promise.all(args.map((a) => settle(shell.invoke('meet_then_answer', a))));
)JS";

TEST(TaskReplies, OverlappingCallsEachGetTheirOwnReplyFromAWorkerThread)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);

    // Both calls are in flight together: each body waits for the other.
    Json calls = Json::array({{{"tag", "first"}, {"refuse", false}, {"expected", 2}},
                              {{"tag", "second"}, {"refuse", true}, {"expected", 2}}});
    Json replies = harness.run_js(page, kOverlappingCalls, calls);

    Json expected = Json::array({{{"ok", true}, {"value", {{"tag", "first"}, {"onMainThread", false}}}},
                                 {{"ok", false}, {"error", {{"code", "Other"}, {"message", "second"}}}}});
    EXPECT_EQ(replies, expected);
    harness.close_all_windows();
}

TEST(TaskReplies, AFaultInATaskRejectsTheCallAndTellsThePageWhereOnly)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* page = harness.open_page("main", "index.html");
    ASSERT_NE(page, nullptr);
    app::notify_faults_through(&harness.shell().events());

    Json outcome = harness.run_js(page, R"JS(
      const shell = window.__CORVANE_SHELL__;
      const panics = [];
      const seen = new Promise((resolve) => shell.listen('native-panic', (e) => { panics.push(e.payload); resolve(); }));
      const reply = await shell.invoke('fault_in_task', {}).then((value) => ({ ok: true, value }),
                                                                  (error) => ({ ok: false, error }));
      await seen;
      return { ok: reply.ok, panics };
    )JS");
    app::notify_faults_through(nullptr);

    EXPECT_EQ(outcome["ok"], false);
    // The page learns where the fault was, never its message.
    EXPECT_EQ(outcome["panics"], Json::array({{{"location", "<unknown>"}}}));
    harness.close_all_windows();
}

} // namespace
} // namespace corvane::shell::testing
