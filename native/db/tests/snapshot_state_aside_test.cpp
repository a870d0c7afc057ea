// A state file that no longer reads (a hand edit, a torn copy) is kept beside
// the new one before a change replaces it with the default, so that what it
// held (a standing migration alert) is never lost without a trace.
#include <gtest/gtest.h>

#include <set>

#include "db/snapshot_state.h"
#include "db/tests/db_test_support.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

// A migration alert without its fromVersion: the file no longer reads.
constexpr const char* kBrokenAlert =
    R"({"schedulerEnabled": false, "migrationAlert": {"toVersion":57,"appLatestMigration":57,"studentsBefore":3,)"
    R"("studentsAfter":2,"sessionsBefore":9,"sessionsAfter":9,"affectedTable":"students",)"
    R"("affectedInvariant":"MissingIdentity","atUnix":1700000000}})";

using testing::names_in;

auto turn_scheduler_off()
{
    return [](SnapshotState& state) { state.scheduler_enabled = false; };
}

TEST(SnapshotStateAside, AnUnreadableFileIsKeptBeforeTheDefaultReplacesIt)
{
    testing::TempHome home;
    const fs::path file = home.data() / "snapshot-state.json";
    struct Case {
        std::string name;
        std::string content;
        std::string kept_as;
    };
    const std::vector<Case> cases = {
        {"alert without fromVersion", kBrokenAlert, "snapshot-state.json.invalid"},
        {"torn file", R"({"schedulerEnabled": fal)", "snapshot-state.json.invalid-1"},
        {"empty file", "", "snapshot-state.json.invalid-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(file, c.content);
        ASSERT_TRUE(change_snapshot_state(home.data(), turn_scheduler_off()).has_value());
        // The change starts from the default; the unreadable text is kept as it was.
        SnapshotState expected;
        expected.scheduler_enabled = false;
        EXPECT_EQ(load_snapshot_state(home.data()), expected);
        EXPECT_EQ(testing::read_file(home.data() / c.kept_as), c.content);
    }
    EXPECT_EQ(names_in(home.data()), (std::set<std::string>{"snapshot-state.json", "snapshot-state.json.invalid",
                                                            "snapshot-state.json.invalid-1", "snapshot-state.json.invalid-2"}));
}

TEST(SnapshotStateAside, AReadableOrMissingFileSetsNothingAside)
{
    testing::TempHome home;
    ASSERT_TRUE(change_snapshot_state(home.data(), turn_scheduler_off()).has_value());
    ASSERT_TRUE(change_snapshot_state(home.data(), [](SnapshotState& state) { state.last_daily_unix = 1700000000; }).has_value());
    SnapshotState expected;
    expected.scheduler_enabled = false;
    expected.last_daily_unix = 1700000000;
    EXPECT_EQ(load_snapshot_state(home.data()), expected);
    EXPECT_EQ(names_in(home.data()), std::set<std::string>{"snapshot-state.json"});
}

} // namespace
} // namespace corvane::db
