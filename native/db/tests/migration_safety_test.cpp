// A migration that loses records is caught after the runner finishes and
// recorded as a migration alert in snapshot-state.json.
#include <gtest/gtest.h>

#include <vector>

#include "db/migration_safety.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::TestDb;

// Step 50 as a faulty build might ship it: it does its work and also drops a
// student without sessions.
std::expected<void, SqliteError> step50_losing_a_student(sqlite3* db)
{
    // Index 49 is step 50. The real step runs first, so the schema ends up correct and only the
    // data is wrong; its own error is passed on unchanged.
    if (auto done = migration_steps()[49].apply(db); !done) return done;
    // The seeded s2 has no sessions, so the delete lowers the student count from 2 to 1 and leaves
    // the session count at 1.
    if (sqlite3_exec(db, "DELETE FROM students WHERE id = 's2'", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(error_from_connection(db, sqlite3_errcode(db)));
    return {};
}

// Step 51 rewriting a session's notes.
std::expected<void, SqliteError> step51_altering_notes(sqlite3* db)
{
    if (auto done = migration_steps()[50].apply(db); !done) return done;
    // No row is added or removed, so a comparison of counts cannot see this change; it takes the
    // captured evidence.
    if (sqlite3_exec(db, "UPDATE sessions SET session_notes = 'lost'", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(error_from_connection(db, sqlite3_errcode(db)));
    return {};
}

using testing::steps_with;

// One scenario: which step misbehaves, whether evidence was captured, and the alert that should
// follow.
struct LossCase {
    const char* what;
    std::uint64_t faulty_version; // 0: the real steps
    bool with_evidence;
    // Empty means that no alert may be written.
    std::optional<std::pair<std::string, std::string>> alert; // table, invariant
    // Compared only when an alert is expected, because the count is read from the alert.
    std::int64_t students_after;
};

// The same two faults run with and without evidence. A lost student is named MissingIdentity with
// it and only RowCountDrop (2 to 1) without it. Altered notes go unreported without evidence,
// since there is one session before and after.
const LossCase kLossCases[] = {
    {"clean migration", 0, true, std::nullopt, 2},
    {"a student lost", 50, true, std::pair{"students", "MissingIdentity"}, 1},
    {"notes altered", 51, true, std::pair{"sessions", "CriticalValueChanged"}, 2},
    {"a student lost, counts only", 50, false, std::pair{"students", "RowCountDrop"}, 1},
    {"notes altered, counts only", 51, false, std::nullopt, 2},
};

class MigrationDataLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(MigrationDataLoss, IsRecordedAsAnAlert)
{
    const auto& c = GetParam();
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    // Starting at 42 leaves steps 50 and 51 still to run, so either can be replaced by its faulty
    // version.
    testing::migrate_to(db, 42);
    db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');"
            "INSERT INTO sessions (id, student_id, student_name, date, method, session_notes)"
            " VALUES ('x1', 's1', 'Ann', '2024-01-01', 'ABC', 'kept');");
    {
        // The lock covers only this save; the scope releases it before the data-loss check writes
        // to the same state.
        std::lock_guard lock(snapshot_state_lock());
        SnapshotState earlier;
        // A marker that has nothing to do with migrations, used to show that publishing an alert
        // does not overwrite other fields.
        earlier.scheduler_enabled = false;
        ASSERT_TRUE(save_snapshot_state(home.data(), earlier));
    }

    // Without evidence (a capture that failed) only the counts are known.
    auto before = c.with_evidence ? record_pre_migration(db, 42) : PreMigrationRecord{42, 2, 1, std::nullopt, false};
    EXPECT_EQ(before.students_before, 2);
    EXPECT_EQ(before.sessions_before, 1);
    EXPECT_EQ(before.evidence.has_value(), c.with_evidence);
    before.snapshot_verified = true;

    // Any version other than 50 selects the notes fault, including 0, where LossCase asks for the
    // real steps and the function passed here should play no part.
    auto steps = steps_with(c.faulty_version, c.faulty_version == 50 ? step50_losing_a_student : step51_altering_notes);
    // The faulty steps still report success, so the runner finishes and the loss is left for the
    // next call to find.
    ASSERT_TRUE(run_migrations(db, steps));
    // Finding a loss is not an error as long as the alert can be saved: the call succeeds in all
    // five cases, and the outcome is read back from disk below.
    auto checked = check_migration_data_loss(db, home.data(), std::move(before));
    ASSERT_TRUE(checked.has_value()) << checked.error();

    auto state = load_snapshot_state(home.data());
    EXPECT_EQ(state.scheduler_enabled, false); // the rest of the state is kept
    if (!c.alert) {
        EXPECT_FALSE(state.migration_alert.has_value()) << c.what;
    } else {
        ASSERT_TRUE(state.migration_alert.has_value()) << c.what;
        const auto& alert = *state.migration_alert;
        EXPECT_EQ(alert.affected_table, c.alert->first);
        EXPECT_EQ(alert.affected_invariant, c.alert->second);
        EXPECT_EQ(alert.from_version, 42);
        EXPECT_EQ(alert.to_version, 57);
        EXPECT_EQ(alert.app_latest_migration, 57);
        EXPECT_EQ(alert.students_before, 2);
        EXPECT_EQ(alert.students_after, c.students_after);
        EXPECT_EQ(alert.sessions_before, 1);
        EXPECT_EQ(alert.sessions_after, 1);
        // The time depends on the clock, so a lower bound is enough to show that a real one was
        // stored.
        EXPECT_GT(alert.at_unix, 1700000000u);
    }
    // The evidence must leave no temporary tables or other temporary objects on the connection,
    // whether or not an alert was raised.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_temp_schema"), 0);
}

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Cases, MigrationDataLoss, ::testing::ValuesIn(kLossCases));

TEST(MigrationDataLossAlert, AnAlertThatCannotBeSavedStopsStartUp)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, 42);
    db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');");
    auto before = record_pre_migration(db, 42);
    ASSERT_TRUE(run_migrations(db, steps_with(50, step50_losing_a_student)));
    // A directory that is not empty now stands where the state file belongs, so the file cannot be
    // written or moved into place. It is made after the migration, so only the publishing of the
    // alert is affected.
    fs::create_directories(home.data() / "snapshot-state.json" / "blocked");

    auto checked = check_migration_data_loss(db, home.data(), std::move(before));
    ASSERT_FALSE(checked.has_value());
    // Only the fixed opening is compared, as the rest carries the underlying cause.
    EXPECT_EQ(checked.error().rfind(
                  "Confirmed migration data loss was detected, but its safety alert could not be durably published: ", 0),
              0u)
        << checked.error();
}

TEST(RowCountDropFallback, ChecksStudentsFirstAndOnlyKnownCounts)
{
    struct Case {
        std::int64_t sb, sa, eb, ea;
        std::optional<std::string> table;
    };
    // The first two numbers are students before and after, the next two sessions. In {2, 1, 5, 4}
    // both fall and students is the one reported. -1 stands for an unknown count, so {2, -1} is no
    // drop although -1 is smaller, and a rise from 2 to 3 is no drop either.
    const Case cases[] = {
        {2, 2, 5, 5, std::nullopt}, {2, 1, 5, 4, "students"}, {2, 2, 5, 4, "sessions"},
        {-1, 0, 5, 5, std::nullopt}, {2, -1, 5, 5, std::nullopt}, {2, 3, 5, 6, std::nullopt},
    };
    for (const auto& c : cases) {
        auto drop = row_count_drop_fallback(c.sb, c.sa, c.eb, c.ea);
        EXPECT_EQ(drop.has_value(), c.table.has_value());
        // Both must hold a value before they are dereferenced; a mismatch has already been
        // reported by the line above.
        if (drop && c.table) {
            EXPECT_EQ(drop->table, *c.table);
            EXPECT_EQ(drop->invariant, "RowCountDrop");
        }
    }
}

} // namespace
} // namespace corvane::db
