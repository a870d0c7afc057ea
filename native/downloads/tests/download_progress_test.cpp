// query_active_download through the production dispatcher.
#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "app/startup.h"
#include "app/tests/fresh_home.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "downloads/download_state.h"

namespace corvane::downloads {
namespace {

using commands::Json;

// Runs one query three times while the test changes the shared DownloadState between calls. The
// state is fetched from the same registry the dispatcher is handed, so every write shows in the
// next reply. A reply is a progress object only when a model is active and the total is above
// zero; otherwise it is null.
TEST(QueryActiveDownload, RepliesTheRunningDownloadsProgressOrNull)
{
    testing::FreshHome home;
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    app::register_state_objects(states);
    auto download = states.try_get<DownloadState>();

    auto query = [&] {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states, events, context}, recorder.call("query_active_download")));
        commands::CallOutcome outcome = recorder.only();
        EXPECT_TRUE(outcome.ok);
        return outcome.value;
    };

    // Cells filled but no active download: nothing runs.
    download->total_bytes = 1000;
    download->downloaded_bytes = 250;
    EXPECT_EQ(query(), nullptr);

    {
        // The braces release active_model_lock before query() dispatches on this same thread.
        std::lock_guard lock(download->active_model_lock);
        download->active_model = "corvane-3b";
    }
    download->speed_mbps = 12.5f;
    download->verifying = true;
    // 250 of 1000 bytes gives 25.0 percent. 12.5 is exact in binary, so the float compares equal.
    EXPECT_EQ(query(), (Json{{"name", "corvane-3b"},
                             {"downloaded_bytes", 250},
                             {"total_bytes", 1000},
                             {"percent", 25.0},
                             {"speed_mbps", 12.5},
                             {"verifying", true}}));

    // A total not known yet gives no progress.
    download->total_bytes = 0;
    // The model name is still set, so the zero total alone causes this null.
    EXPECT_EQ(query(), nullptr);
}

} // namespace
} // namespace corvane::downloads
