// snapshot-state.json: strict reading rules (anything invalid reads as the
// default), a fixed written form, and durable saving.
#include <gtest/gtest.h>

#include <set>

#include "db/snapshot_state.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

using testing::kFullAlert;

// Checks how the snapshot state is read from text, written as text and kept on disk. A table of
// texts goes through parse_snapshot_state, which either yields a state or refuses the whole text;
// load_snapshot_state turns a refusal, like a missing file, into the default state. The writing
// test compares the full text and parses it back, so that both directions agree. The file tests
// save into a temporary folder, one of them under snapshot_state_lock(), and check that no other
// file is left beside the result.
struct ReadCase {
    const char* what;
    std::string text;
    std::optional<SnapshotState> expected; // nothing: reads as the default
};

// Used with false, which differs from the default, so a text wrongly read as the default would not
// pass.
SnapshotState with_enabled(bool enabled)
{
    SnapshotState state;
    state.scheduler_enabled = enabled;
    return state;
}

SnapshotState full_alert_state()
{
    SnapshotState state;
    // The values are positional, in the order of the written form: versions 14, 57 and 57,
    // students 3 then 2, sessions 9 then 9, the two texts and the time. They must match
    // kFullAlert.
    state.migration_alert = MigrationAlert{14, 57, 57, 3, 2, 9, 9, "students", "MissingIdentity", 1700000000};
    return state;
}

const std::vector<ReadCase>& read_cases()
{
    // One bad member refuses the whole text, even beside a valid schedulerEnabled. A repeated key
    // is refused when both values agree, and also inside "x", a member that would otherwise be
    // ignored. An alert needs its numbers but may lack its two texts.
    static const std::vector<ReadCase> cases = {
        {"unknown members are ignored", R"({"schedulerEnabled": false, "extra": 1})", with_enabled(false)},
        {"a key twice", R"({"schedulerEnabled": false, "schedulerEnabled": false})", std::nullopt},
        {"a nested key twice", std::string(R"({"migrationAlert": )") + kFullAlert + R"(, "x": {"a":1,"a":2}})",
         std::nullopt},
        {"a full alert", std::string(R"({"migrationAlert": )") + kFullAlert + "}", full_alert_state()},
        {"an alert without studentsAfter",
         R"({"schedulerEnabled": false, "migrationAlert": {"fromVersion":1,"toVersion":57,"appLatestMigration":57,)"
         R"("studentsBefore":1,"sessionsBefore":1,"sessionsAfter":1,"atUnix":5}})",
         std::nullopt},
        {"an alert with absent texts",
         R"({"migrationAlert": {"fromVersion":9223372036854775807,"toVersion":57,"appLatestMigration":57,)"
         R"("studentsBefore":-1,"studentsAfter":-1,"sessionsBefore":-1,"sessionsAfter":-1,"atUnix":0}})",
         [] {
             SnapshotState s;
             // 9223372036854775807 is INT64_MAX, the largest fromVersion that fits; the next row
             // adds one and is refused. Counts of -1 and a time of 0 are accepted as they are.
             s.migration_alert = MigrationAlert{INT64_MAX, 57, 57, -1, -1, -1, -1, std::nullopt, std::nullopt, 0};
             return s;
         }()},
        {"a count beyond signed 64 bits",
         R"({"migrationAlert": {"fromVersion":9223372036854775808,"toVersion":57,"appLatestMigration":57,)"
         R"("studentsBefore":1,"studentsAfter":1,"sessionsBefore":1,"sessionsAfter":1,"atUnix":5}})",
         std::nullopt},
        {"a negative lastDailyUnix", R"({"lastDailyUnix": -5})", std::nullopt},
        {"a fractional lastDailyUnix", R"({"lastDailyUnix": 5.5})", std::nullopt},
        {"null members are absent", R"({"lastDailyUnix": null, "migrationFailure": null})", SnapshotState{}},
        {"a failure record",
         R"({"automaticBackupFailure": {"occurrenceId": "1-2-3", "atUnix": 1, "reason": "Disk full."}})",
         [] {
             SnapshotState s;
             s.automatic_backup_failure = AutomaticBackupFailure{"1-2-3", 1, "Disk full."};
             return s;
         }()},
        {"a failure record without reason", R"({"automaticBackupFailure": {"occurrenceId": "1-2-3", "atUnix": 1}})",
         std::nullopt},
        {"a text where a boolean belongs", R"({"schedulerEnabled": "false"})", std::nullopt},
        {"trailing text", R"({"schedulerEnabled": false} x)", std::nullopt},
        {"trailing white space", "{\"schedulerEnabled\": false}\n\t ", with_enabled(false)},
        {"not an object", "[]", std::nullopt},
        {"not UTF-8", "{\"migrationFailure\": \"\xff\"}", std::nullopt},
    };
    return cases;
}

TEST(SnapshotStateReading, FollowsTheReadingRules)
{
    for (const auto& c : read_cases()) {
        auto parsed = parse_snapshot_state(c.text);
        // Compares refusal with refusal first, so a text that is refused is told apart from one
        // that parses to the default, such as the row of null members.
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.what;
        if (parsed && c.expected) EXPECT_EQ(*parsed, *c.expected) << c.what;
    }
}

TEST(SnapshotStateWriting, HasTheFixedIndentedForm)
{
    SnapshotState state = full_alert_state();
    state.scheduler_enabled = false;
    state.unprotected_migration_version = 57;
    // The whole text is compared, so member order, the two-space indent and the missing final
    // newline are fixed. Unset members are written as null, not left out.
    EXPECT_EQ(serialize_snapshot_state(state), R"({
  "lastDailyUnix": null,
  "schedulerEnabled": false,
  "automaticBackupFailure": null,
  "migrationAlert": {
    "fromVersion": 14,
    "toVersion": 57,
    "appLatestMigration": 57,
    "studentsBefore": 3,
    "studentsAfter": 2,
    "sessionsBefore": 9,
    "sessionsAfter": 9,
    "affectedTable": "students",
    "affectedInvariant": "MissingIdentity",
    "atUnix": 1700000000
  },
  "unprotectedMigrationVersion": 57,
  "migrationFailure": null
})");
    EXPECT_EQ(parse_snapshot_state(serialize_snapshot_state(state)), state);
}

TEST(SnapshotStateFile, SavesDurablyAndLoadsBack)
{
    TempHome home;
    // A missing file is not an error; it loads as the default.
    EXPECT_EQ(load_snapshot_state(home.data()), SnapshotState{});

    SnapshotState state;
    state.migration_failure = "Failed to run database migrations: disk I/O error";
    state.last_daily_unix = 1700000000;
    {
        // The lock covers the save and is released at the end of this block, before the load
        // below.
        std::lock_guard lock(snapshot_state_lock());
        ASSERT_TRUE(save_snapshot_state(home.data(), state));
    }
    EXPECT_EQ(load_snapshot_state(home.data()), state);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.data())) names.insert(entry.path().filename().string());
    // The state file must be the sole entry, so a staging file left by the save would show here.
    EXPECT_EQ(names, std::set<std::string>{"snapshot-state.json"});

    // Written directly, without the save function. The repeated key makes the text unreadable, so
    // the state saved above is gone and the default is loaded.
    testing::write_file(home.data() / "snapshot-state.json", R"({"schedulerEnabled": false, "schedulerEnabled": true})");
    EXPECT_EQ(load_snapshot_state(home.data()), SnapshotState{});
}

TEST(SnapshotStateFile, AFailedSaveReportsAndLeavesNoStaging)
{
    TempHome home;
    // The folder does not exist, and a save must report that and not create it.
    auto missing = home.data() / "not-there";
    auto saved = save_snapshot_state(missing, SnapshotState{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(missing));
}

TEST(UnixTimeNow, IsThePresent)
{
    // A lower bound is enough to catch a clock that returns zero or a failure value; 1700000000
    // falls in November 2023.
    EXPECT_GT(unix_time_now(), 1700000000u);
}

} // namespace
} // namespace corvane::db
