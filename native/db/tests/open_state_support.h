#pragma once
// A real DbState for command tests: both databases opened and migrated by the
// start-up open in a temporary data folder, keyed from an in-memory keychain.
#include <gtest/gtest.h>

#include <memory>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "db/open_databases.h"
#include "db/tests/schema_test_support.h"
#include "platform/tests/keychain_double.h"

namespace corvane::db::testing {

inline std::unique_ptr<DbState> open_test_state(const std::filesystem::path& data_dir,
                                                platform::testing::MemoryKeychainStore& keys)
{
    platform::testing::MemoryKeychain keychain(keys, "database-key");
    OpenDatabasesOptions options;
    options.data_dir = data_dir;
    options.keychain = &keychain;
    auto opened = open_databases(options);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : app::startup_failure_message(opened.error().cause));
    return opened ? std::move(*opened) : nullptr;
}

// Runs SQL on the live database through its guarded connection, as the
// window's commands reach it.
inline void run_on_live(DbState& state, const std::string& sql)
{
    auto held = lock_selected_database(state, false);
    ASSERT_TRUE(held) << held.error().text;
    ASSERT_TRUE((*held)->execute_batch(sql)) << sql;
}

// Calls commands through the real dispatcher, as the shell does.
class CommandHarness {
public:
    commands::CallOutcome call(const std::string& name, commands::Json arguments = commands::Json::object(),
                               const std::string& window = "main", commands::ReplyForm form = commands::ReplyForm::Tree)
    {
        corvane::testing::CallRecorder recorder;
        bool known = commands::dispatch_command({states, events, context},
                                                recorder.call(name, std::move(arguments), {}, window, form));
        EXPECT_TRUE(known) << name;
        // A task answers from the async runtime; the recorder must outlive it.
        EXPECT_TRUE(recorder.wait_for(1)) << name;
        return recorder.only();
    }

    // A call whose body is bytes (or JSON) with request headers, as the page sends it.
    commands::CallOutcome call_with_body(const std::string& name, commands::CallArguments body,
                                         std::vector<commands::RequestHeader> headers)
    {
        corvane::testing::CallRecorder recorder;
        bool known = commands::dispatch_command({states, events, context},
                                                recorder.call(name, std::move(body), std::move(headers)));
        EXPECT_TRUE(known) << name;
        EXPECT_TRUE(recorder.wait_for(1)) << name;
        return recorder.only();
    }

    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
};

} // namespace corvane::db::testing
