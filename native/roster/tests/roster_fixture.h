#pragma once
// A real live and demo SQLCipher file in a fresh temporary home, migrated to
// the current schema, behind a registered DbState; calls go through the
// production dispatcher exactly as the shell sends them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "db/tests/db_test_support.h"

namespace corvane::roster::testing {

using commands::Json;

class RosterDatabases : public db::testing::IsolatedHomeTest {
protected:
    void SetUp() override
    {
        db::testing::IsolatedHomeTest::SetUp();
        auto data = home_.path() / "data" / "com.corvane.app";
        std::filesystem::create_directories(data);
        auto live = db::testing::open_test_database(data / "corvane.db", 0x41);
        auto demo = db::testing::open_test_database(data / "corvane_demo.db", 0x41);
        ASSERT_TRUE(db::run_migrations(live).has_value());
        ASSERT_TRUE(db::run_migrations(demo).has_value());
        state_ = std::make_shared<db::DbState>(data / "corvane.db", std::move(live), std::move(demo), -1);
        states_.manage(state_);
    }

    // Sends one call and returns its one reply.
    commands::CallOutcome call(const std::string& name, Json args = Json::object())
    {
        corvane::testing::CallRecorder recorder;
        bool handled = commands::dispatch_command({states_, events_, context_}, recorder.call(name, std::move(args)));
        EXPECT_TRUE(handled) << name;
        return recorder.only();
    }
    // The resolved value of a call that must succeed.
    Json ok(const std::string& name, Json args = Json::object())
    {
        auto outcome = call(name, std::move(args));
        EXPECT_TRUE(outcome.ok) << name << " rejected: " << outcome.value.dump();
        return outcome.value;
    }
    // The rejection value of a call that must fail.
    Json refused(const std::string& name, Json args = Json::object())
    {
        auto outcome = call(name, std::move(args));
        EXPECT_FALSE(outcome.ok) << name << " resolved: " << outcome.value.dump();
        return outcome.value;
    }

    db::Connection& connection(bool demo) { return demo ? state_->demo().connection : state_->live().connection; }
    std::string text(bool demo, const std::string& sql) { return db::testing::text_of(connection(demo), sql); }
    void exec(bool demo, const std::string& sql) { db::testing::exec_ok(connection(demo), sql); }

    app::StateRegistry states_;
    app::NullEventSink events_;
    app::AppContext context_;
    std::shared_ptr<db::DbState> state_;
};

} // namespace corvane::roster::testing
