// A fresh file migrated from 0 to 57 has exactly the tables, columns (in
// order), indexes and constraints of the current schema.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

using testing::TempHome;
using testing::TestDb;

// The expected schema, written out by hand. Column lists are compared as vectors, so order counts:
// a step that adds a column needs it here at the position where SQLite reports it. A new or
// dropped table has to be reflected here too, since the set of names must match exactly.
const std::map<std::string, std::vector<std::string>>& expected_tables()
{
    static const std::map<std::string, std::vector<std::string>> tables = {
        {"schema_version", {"version", "applied_at"}},
        {"settings", {"key", "value"}},
        {"groups", {"id", "name", "sort_order", "created_at", "updated_at"}},
        {"students",
         {"id", "name", "school", "teacher", "grade", "notes", "group_id", "group_order", "created_at", "updated_at",
          "archived_at", "pronouns", "fba_write_up", "compare_write_up"}},
        {"rooms", {"id", "data", "created_at", "updated_at"}},
        {"portraits", {"student_id", "content"}},
        {"figures", {"id", "filing_student_id", "content"}},
        {"figure_participants", {"figure_id", "student_id"}},
        {"interventions",
         {"id", "student_id", "phase", "start_date", "end_date", "notes", "context", "created_at", "updated_at"}},
        {"planned_observations",
         {"id", "student_id", "student_name", "method", "activity", "target_minutes", "time_of_day", "time_end",
          "days_of_week", "scheduled_date", "rationale", "sort_order", "status", "completed_session_id",
          "calendar_event_id", "created_at", "updated_at", "deadline_date"}},
        {"checked_out_observations",
         {"token", "student_id", "label", "manifest", "checked_out_at", "status", "status_changed_at",
          "returned_manifest_sha", "reviewed_at", "returned_session_id", "issued_packet_sha"}},
        {"student_definitions", {"id", "student_id", "scope", "content"}},
        {"student_abc_tags", {"id", "student_id", "content"}},
        {"student_fba_claims", {"student_id", "behavior_name", "chosen_function"}},
        {"sessions",
         {"id",
          "student_id",
          "student_name",
          "date",
          "method",
          "behaviors",
          "duration",
          "interval_count",
          "data",
          "phase",
          "context",
          "session_notes",
          "created_at",
          "updated_at",
          "archived_at",
          "log_entries",
          "abc_entries",
          "narrative_entries",
          "duration_entries",
          "latency_entries",
          "summary_data",
          "ai_summary",
          "function_analysis",
          "contextualized_analysis",
          "session_digest",
          "activity_log",
          "hashtag_events",
          "peer_enabled",
          "peer_every_n",
          "write_up_draft",
          "write_up_plain_text",
          "write_up_template_id",
          "write_up_updated_at",
          "write_up_status",
          "interval_sec",
          "ai_validation_state",
          "source",
          "session_digest_version",
          "peer_data",
          "frequency_events",
          "abc_tags",
          "activity_set",
          "session_code",
          "observation_duration",
          "write_up_title",
          "prompt_each_interval",
          "date_only",
          "ai_summary_model",
          "latency_stimulus",
          "session_digest_key",
          "pauses",
          "session_kind",
          "teacher",
          "ai_summary_source_hash",
          "raster_view_mode",
          "duration_view_mode",
          "refinement_pending"}},
        {"interviews",
         {"id", "student_id", "created_at", "status", "audio_path", "error", "segments", "speaker_roles", "evidence",
          "chunk_extractions", "prose_raw", "document", "direction", "review_overrides", "analysis_state"}},
        {"indirect_abc_sessions",
         {"id", "student_id", "case_id", "author_name", "author_role", "source_form", "source_document",
          "date_range_start", "date_range_end", "entered_by", "entered_at", "summary_triggers", "summary_stops",
          "summary_get_avoid", "behaviors", "form_snapshot", "round_status"}},
        {"indirect_abc_entries",
         {"id", "session_id", "student_id", "case_id", "incident_date", "incident_time", "setting",
          "antecedent_categories", "antecedent_note", "behavior", "severity", "consequence_categories",
          "consequence_note", "flagged_terms", "created_at", "updated_at", "behavior_ids", "setting_note"}},
        {"discarded_bundles", {"token", "manifest_sha256", "discarded_at"}},
    };
    return tables;
}

// Values are written as table(column,column) without spaces, the same form that the index test
// builds from the database. Column order matters: sessions(student_id,date) and
// sessions(date,student_id) would be different indexes.
const std::map<std::string, std::string> kExpectedIndexes = {
    {"idx_students_group_id", "students(group_id)"},
    {"idx_students_archived", "students(archived_at)"},
    {"idx_figures_filing", "figures(filing_student_id)"},
    {"idx_figure_participants_student", "figure_participants(student_id)"},
    {"idx_interventions_student_id", "interventions(student_id)"},
    {"idx_planned_obs_student", "planned_observations(student_id)"},
    {"idx_planned_obs_status", "planned_observations(status)"},
    {"idx_planned_obs_status_scheduled", "planned_observations(status,scheduled_date)"},
    {"idx_planned_obs_status_deadline", "planned_observations(status,deadline_date)"},
    {"idx_checked_out_student", "checked_out_observations(student_id)"},
    {"idx_checked_out_status", "checked_out_observations(status)"},
    {"idx_student_definitions_student_id", "student_definitions(student_id)"},
    {"idx_student_abc_tags_student_id", "student_abc_tags(student_id)"},
    {"idx_sessions_student_id", "sessions(student_id)"},
    {"idx_sessions_date", "sessions(date)"},
    {"idx_sessions_student_date", "sessions(student_id,date)"},
    {"idx_sessions_archived", "sessions(archived_at)"},
    {"idx_interviews_student", "interviews(student_id)"},
    {"idx_indirect_abc_sessions_student", "indirect_abc_sessions(student_id)"},
    {"idx_indirect_abc_entries_session", "indirect_abc_entries(session_id)"},
    {"idx_indirect_abc_entries_student", "indirect_abc_entries(student_id)"},
};

// Gives each test its own new file, migrated from nothing to the latest version, so no test sees
// rows left by another.
class FreshMigration : public ::testing::Test {
protected:
    void SetUp() override { testing::migrate_to(db, kLatestMigration); }
    // Must stay declared before db. Members are built in this order, and db takes its path from
    // home; they are destroyed in reverse, so the connection closes before its home goes away.
    TempHome home;
    TestDb db{home.data() / "corvane.db"};
};

TEST(MigrationStepTable, HoldsVersionsOneToFiftySevenInOrder)
{
    auto steps = migration_steps();
    ASSERT_EQ(steps.size(), 57u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Ties position to version: the step at index i is version i + 1. Tests that pick a step
        // by index, such as 42 for step 43, depend on this.
        EXPECT_EQ(steps[i].version, i + 1);
        EXPECT_NE(steps[i].apply, nullptr);
    }
}

TEST_F(FreshMigration, RecordsEveryVersionOnce)
{
    // 57 rows with a lowest version of 1 and a highest of 57 leave no room for a gap, provided
    // that no version is repeated.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM schema_version"), 57);
    EXPECT_EQ(db.integer("SELECT MIN(version) FROM schema_version"), 1);
    EXPECT_EQ(db.integer("SELECT MAX(version) FROM schema_version"), 57);
}

TEST_F(FreshMigration, HasExactlyTheCurrentTablesAndColumns)
{
    std::set<std::string> expected_names;
    for (const auto& [table, columns] : expected_tables()) {
        expected_names.insert(table);
        EXPECT_EQ(testing::table_columns(db, table), columns) << table;
    }
    // The loop above only looks at tables that are expected. This query finds surplus ones, for
    // example a temporary copy left behind by a table rebuild. SQLite's own tables are filtered
    // out.
    auto actual = db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    // Turned into a set because the query promises no order.
    EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), expected_names);
}

TEST_F(FreshMigration, HasExactlyTheCurrentIndexes)
{
    std::map<std::string, std::string> actual;
    // Indexes that SQLite creates by itself for PRIMARY KEY and UNIQUE constraints carry the
    // sqlite_autoindex_ prefix and are skipped, so only those created by name are compared.
    for (const auto& name :
         db.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%'")) {
        auto table = db.text("SELECT tbl_name FROM sqlite_master WHERE name = '" + name + "'");
        // seqno is the position of a column within the index; without this order a composite index
        // could be joined the wrong way round.
        auto columns = db.column("SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno");
        std::string joined;
        // The comma goes in only when something is already there, so student_id and date give
        // student_id,date.
        for (const auto& c : columns) joined += (joined.empty() ? "" : ",") + c;
        actual[name] = table + "(" + joined + ")";
    }
    // Comparing whole maps reveals missing, surplus and altered indexes at once.
    EXPECT_EQ(actual, kExpectedIndexes);
}

// Each row is one statement against the finished schema and whether the
// schema must accept it. Rows run in order on one database.
struct ConstraintCase {
    const char* what;
    const char* sql;
    bool accepted;
};

// Order matters. The group comes first, then s1, which belongs to it, and later rows refer to s1.
// Several refusals need the row before them: the repeated participant, the second claim and the
// repeated bundle fail only because the first was stored. The bundle cases show that token and
// digest form the key together, since ('t', 'b') is accepted beside ('t', 'a'). The delete stays
// last because it relies on the interview inserted just before it.
const ConstraintCase kConstraintCases[] = {
    {"a group", "INSERT INTO groups (id, name) VALUES ('g1', 'Group')", true},
    {"a student in the group", "INSERT INTO students (id, name, group_id, group_order) VALUES ('s1', 'Ann', 'g1', 3)",
     true},
    {"a student in a missing group", "INSERT INTO students (id, name, group_id) VALUES ('s2', 'Bo', 'nope')", false},
    {"a session with every method name",
     "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES "
     "('a','s1','Ann','2024-01-01','WHOLE_INTERVAL'),('b','s1','Ann','2024-01-01','PARTIAL_INTERVAL'),"
     "('c','s1','Ann','2024-01-01','MOMENTARY_TIME'),('d','s1','Ann','2024-01-01','FREQUENCY'),"
     "('e','s1','Ann','2024-01-01','ABC'),('f','s1','Ann','2024-01-01','ANECDOTAL'),"
     "('g','s1','Ann','2024-01-01','DURATION'),('h','s1','Ann','2024-01-01','LATENCY'),"
     "('i','s1','Ann','2024-01-01','MANUAL_SUMMARY')",
     true},
    {"a NARRATIVE session",
     "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES ('n','s1','Ann','2024-01-01','NARRATIVE')",
     false},
    {"a session with an explicit NULL data",
     "INSERT INTO sessions (id, student_id, student_name, date, method, data) VALUES "
     "('nd','s1','Ann','2024-01-01','ABC', NULL)",
     true},
    {"a checkout in every allowed status",
     "INSERT INTO checked_out_observations (token, student_id, label, manifest, status) VALUES "
     "('t1','s1','L','{}','checked-out'),('t2','s1','L','{}','returned'),('t3','s1','L','{}','revoked'),"
     "('t4','s1','L','{}','lost')",
     true},
    {"a checkout in another status",
     "INSERT INTO checked_out_observations (token, student_id, label, manifest, status) VALUES "
     "('t5','s1','L','{}','gone')",
     false},
    {"a figure participant", "INSERT INTO figure_participants VALUES ('f1', 's1')", true},
    {"the same figure participant again", "INSERT INTO figure_participants VALUES ('f1', 's1')", false},
    {"an FBA claim", "INSERT INTO student_fba_claims VALUES ('s1', 'hit', 'escape')", true},
    {"a second claim for the behaviour", "INSERT INTO student_fba_claims VALUES ('s1', 'hit', 'attention')", false},
    {"a discarded bundle", "INSERT INTO discarded_bundles (token, manifest_sha256) VALUES ('t', 'a')", true},
    {"the same token with another digest",
     "INSERT INTO discarded_bundles (token, manifest_sha256) VALUES ('t', 'b')", true},
    {"the same token and digest again",
     "INSERT INTO discarded_bundles (token, manifest_sha256) VALUES ('t', 'a')", false},
    {"an indirect round and an entry without severity",
     "INSERT INTO indirect_abc_sessions (id, student_id, author_name, author_role, source_form, entered_by, entered_at)"
     " VALUES ('r1','s1','T','teacher','form','me','now');"
     "INSERT INTO indirect_abc_entries (id, session_id, student_id, incident_date, setting, antecedent_categories,"
     " behavior, consequence_categories, created_at, updated_at) VALUES"
     " ('e1','r1','s1','2024-01-01','class','[]','hit','[]','now','now')",
     true},
    {"an interview", "INSERT INTO interviews (id, student_id, created_at, status) VALUES ('i1','s1','now','new')", true},
    {"deleting a student who still has an interview", "DELETE FROM students WHERE id = 's1'", false},
};

TEST_F(FreshMigration, EnforcesTheSchemaConstraints)
{
    for (const auto& c : kConstraintCases) {
        // The result is kept and not asserted, since a refusal is the expected outcome for some
        // rows.
        auto result = db.conn().execute_batch(c.sql);
        // The error text is added only when the statement failed, because a successful result has
        // no error to read.
        EXPECT_EQ(result.has_value(), c.accepted) << c.what << (result ? "" : ": " + result.error().message);
    }
    // The refused delete removed nothing, not even the cascading rows.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sessions WHERE student_id = 's1'"), 10);
}

TEST_F(FreshMigration, FillsDefaultsAndCascades)
{
    // Columns are left out on purpose so that their defaults apply, while g2 sets sort_order to
    // NULL explicitly. The student has no interview, which would block the delete at the end.
    db.exec("INSERT INTO groups (id, name) VALUES ('g1', 'G');"
            "INSERT INTO groups (id, name, sort_order) VALUES ('g2', 'H', NULL);"
            "INSERT INTO students (id, name, group_id, group_order) VALUES ('s1', 'Ann', 'g1', 4);"
            "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES ('x','s1','Ann','2024-01-01','ABC');"
            "INSERT INTO planned_observations (id, student_id, student_name, method, completed_session_id)"
            " VALUES ('p1','s1','Ann','ABC','x');"
            "INSERT INTO rooms (id, data) VALUES ('r', '{}');"
            "INSERT INTO indirect_abc_sessions (id, student_id, author_name, author_role, source_form, entered_by,"
            " entered_at) VALUES ('r1','s1','T','teacher','form','me','now');"
            "INSERT INTO indirect_abc_entries (id, session_id, student_id, incident_date, setting,"
            " antecedent_categories, behavior, consequence_categories, created_at, updated_at) VALUES"
            " ('e1','r1','s1','2024-01-01','class','[]','hit','[]','now','now');");
    // g1 leaves the column out and gets the default 0.
    EXPECT_EQ(db.integer("SELECT sort_order FROM groups WHERE id = 'g1'"), 0);
    // A default fills in only for a column that is left out. An explicit NULL is stored as NULL,
    // so code that reads sort_order has to cope with it.
    EXPECT_EQ(db.integer("SELECT sort_order IS NULL FROM groups WHERE id = 'g2'"), 1);
    // behaviors and data each default to an empty JSON array and peer_enabled to 0, which joined
    // together read [][]0.
    EXPECT_EQ(db.text("SELECT behaviors || data || peer_enabled FROM sessions"), "[][]0");
    EXPECT_EQ(db.text("SELECT status FROM planned_observations"), "planned");
    // rooms stamps its rows with a T, milliseconds and a closing Z, unlike the groups table
    // checked next.
    EXPECT_EQ(db.integer("SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:"
                         "[0-9][0-9].[0-9][0-9][0-9]Z' FROM rooms"),
              1);
    // groups uses a space and whole seconds. The two forms do not sort together as text: on the
    // same day the one with the space always comes first, whatever the hour.
    EXPECT_EQ(db.integer("SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:"
                         "[0-9][0-9]' FROM groups WHERE id = 'g1'"),
              1);

    db.exec("DELETE FROM sessions WHERE id = 'x'");
    // Deleting the session clears the link but keeps the plan; if the plan had gone too, there
    // would be no row to answer with 1.
    EXPECT_EQ(db.integer("SELECT completed_session_id IS NULL FROM planned_observations"), 1);
    db.exec("DELETE FROM groups WHERE id = 'g1'");
    // The student outlives the group, and group_order keeps its 4 although it no longer refers to
    // any group.
    EXPECT_EQ(db.text("SELECT coalesce(group_id, 'null') || ',' || group_order FROM students"), "null,4");
    db.exec("DELETE FROM indirect_abc_sessions WHERE id = 'r1'");
    // Entries belong to their round and go with it.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM indirect_abc_entries"), 0);
    // This works here because s1 has no interview; in the constraint test the same delete is
    // refused. It comes last, as the checks above need the student.
    db.exec("DELETE FROM students WHERE id = 's1'");
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM planned_observations"), 0);
}

} // namespace
} // namespace corvane::db

namespace corvane::db {
namespace {

// Rebuilding a table drops the old copy. SQLCipher's secure deletion would
// first save every freed page in the in-memory statement journal (the whole
// table again); the rebuild must not, must keep every row, and must leave
// the connection's secure deletion as it was.
TEST(TableRebuildSteps, DropTheOldCopyWithoutJournallingItAndKeepSecureDeletion)
{
    testing::TempHome home;
    TestDb db(home.data() / "corvane.db");
    // Stops right before step 4, the step measured here, which rebuilds the sessions table.
    testing::migrate_to(db, 3);
    // The recursive query counts from 1 to 8000, and printf with %.2000c repeats one character
    // 2000 times, so each session carries a note of 2000 bytes.
    db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000)"
            " INSERT INTO sessions (id, student_id, student_name, date, method, session_notes)"
            " SELECT 'x' || i, 's1', 'Ann', '2024-01-01', 'ABC', printf('%.2000c', 'n') FROM n;");
    // 16,000,000 bytes of notes, a low estimate of the table's size as it ignores the other
    // columns.
    const sqlite3_int64 table_bytes = 8000 * 2000;
    // With secure deletion off, the memory limit below would hold without proving anything, so the
    // test stops here in that case.
    ASSERT_EQ(db.integer("PRAGMA main.secure_delete"), 1) << "SQLCipher turns it on for keyed files";

    sqlite3_int64 before = 0, high = 0;
    // The last argument, 1, resets the high-water mark to the current use, so the peak from
    // filling the table is not counted. The figure covers the whole process, not just this
    // connection.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &high, 1), SQLITE_OK); // high-water reset
    testing::migrate_to(db, 4);
    // Both outputs are overwritten: before now holds the use at the end of the step, and high the
    // peak reached since the reset.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &high, 0), SQLITE_OK);

    // The peak may lie at most 4,000,000 bytes above the final use, a quarter of the notes.
    // Holding the old table in memory would take about 16,000,000 and go well past that.
    EXPECT_LT(high - before, table_bytes / 4) << "the dropped table went through the statement journal";
    // Reads the setting on the same connection, so a rebuild that switched it off without
    // restoring it would show as 0.
    EXPECT_EQ(db.integer("PRAGMA main.secure_delete"), 1);
    // Checks the length as well as the count, so a note cut short during the copy would lower the
    // number.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sessions WHERE length(session_notes) = 2000"), 8000);
    EXPECT_EQ(db.integer("SELECT MAX(version) FROM schema_version"), 4);
}

} // namespace
} // namespace corvane::db
