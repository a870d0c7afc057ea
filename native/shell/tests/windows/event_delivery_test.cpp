// Native events emitted on any thread reach the listen() handlers of every
// window showing one of our pages, payload intact, and never a page of
// another origin that a window has navigated to.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_hook.h"
#include "shell/ipc_protocol.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

struct Emitted {
    const char* event;
    Json payload;
};

// Listens to the events in args.events; resolves window.__heard once
// args.count events have arrived.
const char* kListen = R"JS(
  const shell = window.__CORVANE_SHELL__;
  window.__seen = [];
  window.__heard = new Promise((resolve) => { window.__resolveHeard = resolve; });
  for (const name of args.events) {
    await shell.listen(name, (e) => {
      window.__seen.push(e);
      if (window.__seen.length === args.count) window.__resolveHeard();
    });
  }
  return true;
)JS";

// A page of another origin that would take any event handed to it.
const char* kForeignPage = "data:text/html,<p>elsewhere</p>";
const char* kTakeEvents = R"JS(
  window.stolen = [];
  window.__CORVANE_SHELL_DELIVER__ = (e, i, p) => window.stolen.push([e, i, p]);
  return typeof window.__CORVANE_SHELL__;
)JS";

TEST(EventDelivery, EveryOwnPageHearsEventsEmittedOnAnotherThreadAndNoForeignPageDoes)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* main_view = harness.open_page("main", "index.html");
    WebKitWebView* second_view = harness.open_page("second", "recovery.html");
    WebKitWebView* away_view = harness.open_page("away", "index.html");
    ASSERT_TRUE(main_view && second_view && away_view);
    harness.shell().release_navigation_guard(away_view);
    ASSERT_TRUE(harness.navigate(away_view, kForeignPage));
    ASSERT_EQ(harness.run_js(away_view, kTakeEvents), "undefined");

    const std::vector<Emitted> emitted = {
        {"llm-token", {{"request_id", "req-1"}, {"token", "line\u2028sep </script> \"quoted\" \u00e9"}}},
        {"other-event", {{"ignored", true}}},
        {"menu://file/export", {{"menu_item", "file.export"}, {"recent", Json::array({1, 2.5, nullptr})}}},
        {"llm-progress", {{"request_id", "req-1"}, {"progress", {{"done_bytes", 12}, {"total_bytes", nullptr}}}}},
    };
    const Json listened = {"llm-token", "menu://file/export", "llm-progress"};
    for (WebKitWebView* view : {main_view, second_view})
        ASSERT_EQ(harness.run_js(view, kListen, {{"events", listened}, {"count", 3}}), true);

    std::thread emitter([&] {
        for (const auto& e : emitted) harness.shell().events().emit(e.event, e.payload);
    });
    emitter.join();

    std::vector<Json> heard;
    for (WebKitWebView* view : {main_view, second_view}) {
        Json seen = harness.run_js(view, "await window.__heard; return window.__seen;");
        ASSERT_TRUE(seen.is_array()) << seen;
        ASSERT_EQ(seen.size(), 3u) << seen;
        std::size_t i = 0;
        for (const auto& e : emitted) {
            if (e.event == std::string_view("other-event")) continue;
            EXPECT_EQ(seen[i]["event"], e.event);
            EXPECT_EQ(seen[i]["payload"], e.payload);
            if (i > 0) {
                EXPECT_GT(seen[i]["id"].get<std::int64_t>(), seen[i - 1]["id"].get<std::int64_t>());
            }
            ++i;
        }
        heard.push_back(std::move(seen));
    }
    // One emission is one event: the same id in every window.
    EXPECT_EQ(heard[0], heard[1]);

    // Every delivery to the other windows went out in the same turn of the
    // main loop as any to this one, and a page runs scripts in the order they
    // are sent, so anything sent here has run by now.
    EXPECT_EQ(harness.run_js(away_view, "return [location.protocol, window.stolen];"),
              Json::array({"data:", Json::array()}));
    harness.close_all_windows();
}

// A delivery can be under way while its window commits another page; the
// script itself then finds a foreign origin and hands the page nothing.
TEST(EventDelivery, ADeliveryThatArrivesAfterTheWindowLeftOurPagesHandsOverNothing)
{
    auto& harness = ShellHarness::get();
    WebKitWebView* own_view = harness.open_page("main", "index.html");
    WebKitWebView* away_view = harness.open_page("away", "index.html");
    ASSERT_TRUE(own_view && away_view);
    harness.shell().release_navigation_guard(away_view);
    ASSERT_TRUE(harness.navigate(away_view, kForeignPage));
    ASSERT_EQ(harness.run_js(away_view, kTakeEvents), "undefined");
    ASSERT_EQ(harness.run_js(own_view, kListen, {{"events", {"late-event"}}, {"count", 1}}), true);

    const Json payload = {{"request_id", "req-9"}};
    const std::string script = event_delivery_script("late-event", 9, payload);
    harness.evaluate(away_view, script);
    harness.evaluate(own_view, script);

    EXPECT_EQ(harness.run_js(away_view, "return window.stolen;"), Json::array());
    EXPECT_EQ(harness.run_js(own_view, "await window.__heard; return window.__seen;"),
              Json::array({{{"event", "late-event"}, {"id", 9}, {"payload", payload}}}));
    harness.close_all_windows();
}

} // namespace
} // namespace corvane::shell::testing
