// The structural checks of a restore candidate against a reference schema
// built from the migrations: a real SQLCipher candidate on disk, migrated to
// the current version and then altered one table at a time.
#include <gtest/gtest.h>

#include "db/durable_data.h"
#include "db/migrations.h"
#include "db/restore_schema.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::TestDb;

// Pins which differences between a candidate database and the reference schema stop a restore, and
// the words of the refusal. Two plain tests fix the mapping from declared types to storage classes
// and the order of the durable tables. The fixture then migrates an on-disk database under a
// cached test key, rewrites one table's stored definition at a time through recreate, and reads
// the first refusal through failure. An altered table has to be put back before the next case, or
// its difference would be reported again.
TEST(StorageClass, FollowsTheAffinityRulesInTheirOrder)
{
    // Lower-case names such as bigint show that case is ignored. An empty type falls to BLOB, and
    // a name with no known fragment, such as BOOLEAN, ends as NUMERIC.
    const std::pair<const char*, const char*> cases[] = {
        {"INTEGER", "INTEGER"}, {"bigint", "INTEGER"},  {"VARCHAR(40)", "TEXT"}, {"clob", "TEXT"},
        {"TEXT", "TEXT"},       {"BLOB", "BLOB"},       {"", "BLOB"},            {"REAL", "REAL"},
        {"double", "REAL"},     {"FLOATING POINT", "INTEGER"}, // contains "INT" first
        {"DECIMAL(10,5)", "NUMERIC"}, {"BOOLEAN", "NUMERIC"},
    };
    for (const auto& [declared, expected] : cases) EXPECT_EQ(storage_class_of(declared), expected) << declared;
}

TEST(DurableTables, AreTheEighteenUserTablesInTheirCheckingOrder)
{
    std::vector<std::string> names;
    // Tables of another class are left out, so the expected list changes only when a durable table
    // is added, removed or moved.
    for (const auto& t : durable_table_inventory())
        if (t.table_class == TableClass::Durable) names.emplace_back(t.name);
    const std::vector<std::string> expected = {
        "groups", "students", "sessions", "portraits", "interventions", "student_definitions", "student_fba_claims",
        "student_abc_tags", "settings", "indirect_abc_sessions", "indirect_abc_entries", "planned_observations",
        "rooms", "interviews", "checked_out_observations", "discarded_bundles", "figures", "figure_participants"};
    EXPECT_EQ(names, expected);
}

class RestoreSchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Uses the same byte that TestDb takes by default, so the cached key matches the key the
        // candidate file was opened with.
        set_cached_database_key(testing::key_filled_with(testing::kTestKeyByte));
        auto migrated = run_migrations(db_.conn());
        ASSERT_TRUE(migrated.has_value()) << migrated.error().message;
    }
    void TearDown() override { clear_cached_database_key(); }

    // Recreates `table` from its stored definition with `from` replaced by `to`.
    void recreate(const std::string& table, const std::string& from, const std::string& to)
    {
        // SQLite keeps the text of the CREATE statement, so editing that text changes one detail
        // and leaves the rest of the definition as the migrations wrote it.
        std::string sql = db_.text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
        auto at = sql.find(from);
        // A fragment that no longer occurs in the definition fails here, before the table is
        // dropped, instead of letting a case run on an unaltered table.
        ASSERT_NE(at, std::string::npos) << sql;
        sql.replace(at, from.size(), to);
        db_.exec("PRAGMA foreign_keys = OFF; DROP TABLE " + table + "; " + sql + ";");
    }
    std::string failure()
    {
        // Presence is checked first, so a missing table wins over a column difference. An empty
        // result means that both checks passed.
        if (auto present = require_protected_tables(db_.conn()); !present) return present.error();
        auto verified = verify_reference_schema(db_.conn());
        return verified ? "" : verified.error();
    }

    TempHome home_;
    // Declared after home_ because its path comes from there, and so that the connection closes
    // before the folder object is destroyed.
    TestDb db_{home_.data() / "candidate.db"};
};

const std::string kTail = ", so the restore was stopped. Your current database has NOT been changed. The backup file may be "
                          "corrupt or tampered with.";

TEST_F(RestoreSchema, TheCurrentSchemaPassesAndItsIntegrityReadsOk)
{
    EXPECT_EQ(failure(), "");
    EXPECT_EQ(read_integrity_check(db_.conn()), "ok");
}

TEST_F(RestoreSchema, AMissingTableIsNamedBeforeAnyColumnIsCompared)
{
    recreate("students", "school TEXT,", ""); // would fail later
    db_.exec("DROP TABLE rooms;");
    EXPECT_EQ(failure(),
              "This backup is missing the 'rooms' table required at the current schema version, so the restore was "
              "stopped. Your current database has NOT been changed. The backup file may be corrupt or incomplete.");
}

TEST_F(RestoreSchema, EachTableDifferenceIsNamedWithItsDetail)
{
    struct Case {
        const char* name;
        std::string table, from, to;
        std::string expected; // empty: passes
    };
    // The first case removes school and teacher together, yet only school is named, because the
    // comparison stops at the first difference. VARCHAR(40) passes for TEXT because both have the
    // same storage class.
    const Case cases[] = {
        {"first missing column in reference order", "students", "school TEXT,\n    teacher TEXT,", "",
         "This backup's 'students' table is missing the 'school' column" + kTail},
        {"a column differing only in case", "students", "school TEXT", "School TEXT",
         "This backup's 'students' table is missing the 'school' column" + kTail},
        {"VARCHAR for TEXT", "students", "grade TEXT", "grade VARCHAR(40)", ""},
        {"BIGINT for INTEGER", "students", "group_order INTEGER", "group_order BIGINT", ""},
        {"BLOB for TEXT", "students", "grade TEXT", "grade BLOB",
         "This backup's 'students' table declares the 'grade' column with a different storage type than expected" + kTail},
        {"an extra column", "students", "archived_at TEXT", "archived_at TEXT, extra_column TEXT", ""},
        {"a primary key in another order", "figure_participants", "PRIMARY KEY (figure_id, student_id)",
         "PRIMARY KEY (student_id, figure_id)",
         "This backup's 'figure_participants' table does not have the primary key required at the current schema "
         "version" + kTail},
        {"a missing foreign key", "students", "group_id TEXT REFERENCES groups(id) ON DELETE SET NULL", "group_id TEXT",
         "This backup's 'students' table is missing a foreign-key constraint to 'groups' (group_id -> id) required at "
         "the current schema version" + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the change, so the table can be rebuilt from its exact earlier text once
        // the case is done.
        std::string before = db_.text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + c.table + "'");
        recreate(c.table, c.from, c.to);
        EXPECT_EQ(failure(), c.expected);
        db_.exec("DROP TABLE " + c.table + "; " + before + ";");
    }
    // Shows that the cases left no difference behind, so no case was judged on the remains of
    // another.
    EXPECT_EQ(failure(), "");
}

} // namespace
} // namespace corvane::db
