// Databases left at older versions, with representative rows, migrate to 57
// with their data rewritten exactly as the steps say, and the data-loss check
// accepts the result.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "base/log_setup.h"
#include "db/durable_data.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

using testing::TempHome;
using testing::TestDb;

// Each entry describes one run of the parameterised test below: the database is brought to
// version, populate adds rows, the remaining steps run, and check reads the outcome on the same
// connection.
struct Fixture {
    // Becomes the suffix of the generated test name, so it has to be unique in the table and hold
    // only characters that GoogleTest accepts there, such as letters and digits.
    const char* name;
    std::uint64_t version;
    // Runs before the evidence is captured, so the rows it inserts are the ones the data-loss
    // check looks for afterwards. Its SQL must fit the schema as it stood at version, not the
    // current one.
    std::function<void(TestDb&)> populate;
    std::function<void(TestDb&)> check;
};

// Early builds listed 'NARRATIVE' in the sessions CHECK; we recreate such a
// file by writing that definition back the way those builds left it.
void restore_narrative_check(TestDb& db)
{
    // The schema cookie is read first because it has to change along with the text. Editing
    // sqlite_master does not touch the schema that SQLite has already parsed; moving the cookie
    // makes it drop that copy and parse the edited definition.
    auto cookie = db.integer("PRAGMA schema_version");
    // SQLite refuses updates to sqlite_master unless writable_schema is on, so it is switched on
    // for this edit only. The doubled quotes are SQL escapes: the list item 'ANECDOTAL' becomes
    // 'NARRATIVE','ANECDOTAL', so both names are accepted. Only the stored text changes; no
    // existing row is examined.
    db.exec("PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = replace(sql, '''ANECDOTAL''', '''NARRATIVE'',''ANECDOTAL''')"
            " WHERE type = 'table' AND name = 'sessions';"
            "PRAGMA schema_version = " +
            std::to_string(cookie + 1) + "; PRAGMA writable_schema = OFF;");
    // replace() leaves the text unchanged without an error when it finds no match, so this
    // confirms that the edit took effect.
    ASSERT_NE(db.text("SELECT sql FROM sqlite_master WHERE name = 'sessions'").find("'NARRATIVE'"), std::string::npos);
}

// The starting version decides which steps an entry exercises: version14 goes through steps 15 to
// 57, version42 only through 43 to 57. A new rewriting step needs rows in an entry that starts
// below it.
const Fixture kFixtures[] = {
    {"empty", 0, [](TestDb&) {},
     [](TestDb& db) { EXPECT_EQ(db.integer("SELECT COUNT(*) FROM students"), 0); }},

    {"version14", 14,
     [](TestDb& db) {
         // The settings keys come in near-miss pairs. Three rooms: rows hold valid JSON of
         // different kinds (object, array, string), one does not parse, and one has its prefix in
         // capitals. The calendar and email keys likewise differ by a suffix or by letter case.
         db.exec(R"sql(
            INSERT INTO students (id, name) VALUES ('s1', 'Ann');
            INSERT INTO sessions (id, student_id, student_name, date, method, interval_sec)
                VALUES ('x1', 's1', 'Ann', '2024-01-01', 'MOMENTARY_TIME', 10);
            INSERT INTO planned_observations (id, student_id, student_name, method)
                VALUES ('p1', 's1', 'Ann', 'NARRATIVE'), ('p2', 's1', 'Ann', 'ABC');
            INSERT INTO settings (key, value) VALUES
                ('rooms:a', '{"name":"A","createdAt":"2023-05-01T08:00:00.000Z"}'),
                ('rooms:b', 'not json {'),
                ('ROOMS:c', '{"name":"C"}'),
                ('rooms:d', ' [1, 2] '),
                ('rooms:e', '"just text"'),
                ('email_oauth_provider', 'google'),
                ('calendar_refresh_work', 'secret'),
                ('calendar_refresh', 'kept'),
                ('Email_oauth_provider', 'kept too'),
                ('prefs:theme', '"dark"');
         )sql");
     },
     [](TestDb& db) {
         // Any valid JSON moves to rooms, not just objects, with the key's prefix cut off to give
         // the id. The text is copied as it was and not reformatted: the blanks around [1, 2] are
         // still there.
         EXPECT_EQ(db.column("SELECT id || '=' || data FROM rooms ORDER BY id"),
                   (std::vector<std::string>{R"(a={"name":"A","createdAt":"2023-05-01T08:00:00.000Z"})", "d= [1, 2] ",
                                             "e=\"just text\""}));
         // The creation time comes from createdAt inside the JSON, not from the moment of the
         // migration.
         EXPECT_EQ(db.text("SELECT created_at FROM rooms WHERE id = 'a'"), "2023-05-01T08:00:00.000Z");
         // Row a has no update time in its JSON, so the value depends on the clock and only its
         // shape can be checked. The GLOB wants a year from 2000 to 2099 and a closing Z; the text
         // comparison then puts it in 2025 or later.
         EXPECT_EQ(db.integer("SELECT updated_at GLOB '20[0-9][0-9]-*Z' AND updated_at > '2025' FROM rooms WHERE id='a'"),
                   1);
         // Prefixes match by exact case, so ROOMS:c and Email_oauth_provider stay, while a plain
         // LIKE would have caught them. calendar_refresh stays because it lacks the underscore
         // that calendar_refresh_work has. Capitals come first in the list because the sort is by
         // byte value.
         EXPECT_EQ(db.column("SELECT key FROM settings ORDER BY key"),
                   (std::vector<std::string>{"Email_oauth_provider", "ROOMS:c", "calendar_refresh", "prefs:theme",
                                             "rooms:b"}));
         // Only the old method name is rewritten; p2 keeps ABC.
         EXPECT_EQ(db.column("SELECT method FROM planned_observations ORDER BY id"),
                   (std::vector<std::string>{"ANECDOTAL", "ABC"}));
         EXPECT_EQ(db.text("SELECT method || interval_sec FROM sessions"), "MOMENTARY_TIME10");
     }},

    {"version19", 19,
     [](TestDb& db) {
         // One row for each of three statuses, with a different change time in each, so that a
         // time copied from the wrong row would show.
         db.exec(R"sql(
            INSERT INTO students (id, name) VALUES ('s1', 'Ann');
            INSERT INTO checked_out_observations (token, student_id, label, manifest, status, status_changed_at) VALUES
                ('t1', 's1', 'L1', '{}', 'checked-out', '2024-02-01 10:00:00'),
                ('t2', 's1', 'L2', '{"a":1}', 'returned', '2024-02-02 10:00:00'),
                ('t3', 's1', 'L3', '{}', 'revoked', '2024-02-03 10:00:00');
         )sql");
     },
     [](TestDb& db) {
         // Only the returned row gets a reviewed_at, filled from its own status_changed_at. The
         // coalesce calls are needed because joining NULL with || would turn the whole line into
         // NULL.
         EXPECT_EQ(db.column("SELECT token || ':' || status || ':' || coalesce(reviewed_at, 'null') || ':' ||"
                             " coalesce(returned_manifest_sha, 'null') || ':' || manifest"
                             " FROM checked_out_observations ORDER BY token"),
                   (std::vector<std::string>{"t1:checked-out:null:null:{}", "t2:returned:2024-02-02 10:00:00:null:{\"a\":1}",
                                             "t3:revoked:null:null:{}"}));
         // This goes through only if the migrated status CHECK lists 'lost'.
         db.exec("UPDATE checked_out_observations SET status = 'lost' WHERE token = 't1'");
     }},

    {"version27", 27,
     [](TestDb& db) {
         // The pronouns cover two values that are kept, one that differs only in capitals, an
         // empty string, an unlisted value and NULL. The settings include a key that ends right
         // after calendar_refresh_, the shortest form that the prefix can match.
         db.exec(R"sql(
            INSERT INTO students (id, name, pronouns) VALUES
                ('s1', 'Ann', 'she/her/her'), ('s2', 'Bo', 'He/Him/His'), ('s3', 'Cy', ''),
                ('s4', 'Di', 'xe/xem'), ('s5', 'Ed', NULL), ('s6', 'Flo', 'they/them/their');
            INSERT INTO settings (key, value) VALUES
                ('email_oauth_email', 'a@b'), ('email_oauth_refresh_1', 'tok'), ('calendar_expiry', '1'),
                ('calendar_provider', 'x'), ('calendar_email', 'y'), ('email_oauth_expiry', 'z'),
                ('calendar_refresh_', 'empty suffix'), ('settings:observer', '{"name":"N"}');
         )sql");
     },
     [](TestDb& db) {
         // Values outside the accepted set become NULL, and the comparison is exact: He/Him/His is
         // cleared although she/her/her stays.
         EXPECT_EQ(db.column("SELECT id || '=' || coalesce(pronouns, 'null') FROM students ORDER BY id"),
                   (std::vector<std::string>{"s1=she/her/her", "s2=null", "s3=null", "s4=null", "s5=null",
                                             "s6=they/them/their"}));
         // calendar_refresh_ is removed even with nothing after the underscore, whereas the
         // version14 entry shows that calendar_refresh without it is kept.
         EXPECT_EQ(db.column("SELECT key FROM settings ORDER BY key"),
                   (std::vector<std::string>{"settings:observer"}));
     }},

    {"version42", 42,
     [](TestDb& db) {
         // Has to come before the inserts, since x1 uses 'NARRATIVE' and the CHECK must list it at
         // that moment.
         restore_narrative_check(db);
         // Parents come before their children because of the foreign keys: the student first, and
         // round r1 before its entry e1. The last three inserts name no columns, so their values
         // follow the column order of version 42.
         db.exec(R"sql(
            INSERT INTO students (id, name, pronouns, fba_write_up) VALUES ('s1', 'Ann', 'ze/zir', 'write-up');
            INSERT INTO sessions (id, student_id, student_name, date, method, date_only, session_notes) VALUES
                ('x1', 's1', 'Ann', '2024-01-01', 'NARRATIVE', 1, 'kept'),
                ('x2', 's1', 'Ann', '2024-01-02', 'ABC', 0, NULL);
            INSERT INTO planned_observations (id, student_id, student_name, method) VALUES ('p1', 's1', 'Ann', 'NARRATIVE');
            INSERT INTO interviews (id, student_id, created_at, status, segments) VALUES ('i1', 's1', 'then', 'done', '[]');
            INSERT INTO indirect_abc_sessions (id, student_id, author_name, author_role, source_form, entered_by,
                entered_at, behaviors) VALUES ('r1', 's1', 'T', 'teacher', 'form', 'me', 'now', '["hit"]');
            INSERT INTO indirect_abc_entries (id, session_id, student_id, incident_date, setting, antecedent_categories,
                behavior, severity, consequence_categories, created_at, updated_at, behavior_ids, flagged_terms) VALUES
                ('e1', 'r1', 's1', '2024-01-01', 'class', '["a"]', 'hit', 'high', '["c"]', 't1', 't2', '["b1"]', '[]');
            INSERT INTO student_fba_claims VALUES ('s1', 'hit', 'escape');
            INSERT INTO figures VALUES ('f1', 's1', '{}');
            INSERT INTO figure_participants VALUES ('f1', 's1');
         )sql");
     },
     [](TestDb& db) {
         auto definition = db.text("SELECT sql FROM sqlite_master WHERE name = 'sessions'");
         EXPECT_EQ(definition.find("'NARRATIVE'"), std::string::npos);
         EXPECT_NE(definition.find("'ANECDOTAL'"), std::string::npos);
         // The method changes while date_only on the same row keeps its 1, so the rewrite leaves
         // the neighbouring column alone.
         EXPECT_EQ(db.column("SELECT id || ':' || method || ':' || date_only FROM sessions ORDER BY id"),
                   (std::vector<std::string>{"x1:ANECDOTAL:1", "x2:ABC:0"}));
         EXPECT_EQ(db.text("SELECT method FROM planned_observations"), "ANECDOTAL");
         EXPECT_EQ(db.text("SELECT coalesce(pronouns, 'null') || fba_write_up FROM students"), "nullwrite-up");
         // populate gives no setting_note, so it must read as NULL and not as an invented value,
         // while severity and behavior_ids come through unchanged.
         EXPECT_EQ(db.text("SELECT severity || behavior_ids || coalesce(setting_note, 'null') FROM indirect_abc_entries"),
                   "high[\"b1\"]null");
         EXPECT_EQ(db.text("SELECT segments || coalesce(direction, 'null') FROM interviews"), "[]null");
         // The rewritten definition is the one the connection now enforces.
         EXPECT_FALSE(db.conn().execute_batch("INSERT INTO sessions (id, student_id, student_name, date, method)"
                                     " VALUES ('x3', 's1', 'Ann', '2024-01-03', 'NARRATIVE')"));
         // integrity_check also tests stored rows against their CHECK constraints, so a row still
         // holding the old method name would be reported here.
         EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fixture.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class MigrationFromFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(MigrationFromFixture, RewritesDataAndKeepsEveryRecord)
{
    const auto& fixture = GetParam();
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, fixture.version);
    // Stops the test if the starting point is wrong, as the rows would then meet another schema.
    // MAX over no rows is NULL, hence the COALESCE for the entry that starts at 0.
    ASSERT_EQ(db.integer("SELECT COALESCE(MAX(version), 0) FROM schema_version"), fixture.version);
    fixture.populate(db);

    // The capture has to sit between populate and the second migration: earlier it would miss the
    // rows, later it would describe data that is already rewritten.
    auto evidence = capture_durable_evidence(db);
    ASSERT_TRUE(evidence.has_value()) << evidence.error();
    testing::migrate_to(db, kLatestMigration);

    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM schema_version"), 57);
    // The evidence is moved in and must not be used afterwards. An empty result means that no
    // invariant was broken, so intended rewrites such as NARRATIVE to ANECDOTAL have to pass. The
    // message on the next line dereferences violation only when the expectation fails, and then it
    // holds a value.
    auto violation = verify_durable_evidence(std::move(*evidence), db, fixture.version, kLatestMigration);
    EXPECT_FALSE(violation.has_value()) << violation->table << " " << invariant_name(violation->invariant);
    fixture.check(db);
    // Lists orphaned rows even if they were written while foreign key enforcement was off.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, MigrationFromFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// A file reopened between steps (as after a restart) still finds the step 43
// rewrite consistent: the rewritten definition is what is stored on disk.
TEST(MigrationStep43, StoredDefinitionSurvivesReopen)
{
    TempHome home;
    auto path = home.data() / "corvane.db";
    {
        // The inner scope closes this connection before the file is opened again, so the second
        // one has to parse the schema from disk and cannot profit from a cached copy.
        TestDb db(path);
        testing::migrate_to(db, 42);
        restore_narrative_check(db);
        db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann');"
                "INSERT INTO sessions (id, student_id, student_name, date, method)"
                " VALUES ('x1', 's1', 'Ann', '2024-01-01', 'NARRATIVE')");
        testing::migrate_to(db, 43);
    }
    TestDb reopened(path);
    EXPECT_EQ(reopened.text("SELECT method FROM sessions"), "ANECDOTAL");
    EXPECT_EQ(reopened.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reopened.text("SELECT sql FROM sqlite_master WHERE name = 'sessions'").find("NARRATIVE"),
              std::string::npos);
}

// A session row that the rewritten CHECK would refuse makes step 43 fail with
// a constraint error and leaves the whole step undone.
TEST(MigrationStep43, RefusesRowsOutsideTheRewrittenCheck)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, 42);
    restore_narrative_check(db);
    // A row outside every method list, as a hand-edited file might hold.
    db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann');"
            "PRAGMA ignore_check_constraints = ON;"
            "INSERT INTO sessions (id, student_id, student_name, date, method)"
            " VALUES ('x1', 's1', 'Ann', '2024-01-01', 'LEGACY');"
            "INSERT INTO sessions (id, student_id, student_name, date, method)"
            " VALUES ('x2', 's1', 'Ann', '2024-01-01', 'NARRATIVE');"
            "PRAGMA ignore_check_constraints = OFF;");

    // Steps are numbered from 1 and the table is indexed from 0, so index 42 is step 43.
    const auto& step43 = migration_steps()[42];
    // The step is called directly and not through the runner, so the test has to open the
    // transaction itself.
    ASSERT_TRUE(db.conn().execute_batch("BEGIN DEFERRED"));
    auto result = step43.apply(db.handle());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, SQLITE_CONSTRAINT);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The detail after the colon is left open.
    EXPECT_EQ(result.error().message.rfind("sessions rows violate the rewritten method CHECK; migration 43 rolled back: ",
                                          0),
              0u)
        << result.error().message;
    // SQLite reports an error for ROLLBACK outside a transaction, so its success also shows that
    // the failed step left the transaction open.
    ASSERT_TRUE(db.conn().execute_batch("ROLLBACK"));
    EXPECT_NE(db.text("SELECT sql FROM sqlite_master WHERE name = 'sessions'").find("'NARRATIVE'"), std::string::npos);
    // x2 could have been rewritten on its own, but it keeps its old name because x1 made the step
    // fail.
    EXPECT_EQ(db.column("SELECT method FROM sessions ORDER BY id"), (std::vector<std::string>{"LEGACY", "NARRATIVE"}));
}

// Step 15 warns once per unparseable room row and once with their number;
// a row whose key differs only in letter case stays without a word.
TEST(MigrationStep15, WarnsAboutRowsItLeavesInSettings)
{
    TempHome home;
    auto config = log::product_config(home.root() / "state" / "com.corvane.app", "Corvane");
    // Logging must be running before step 15 is applied, or its warnings would not reach the file
    // read below.
    ASSERT_TRUE(log::start(config));
    {
        TestDb db(home.data() / "corvane.db");
        testing::migrate_to(db, 14);
        // Only rooms:a can move. rooms:b and rooms:d do not parse, and ROOMS:c is valid JSON under
        // a key that does not match.
        db.exec("INSERT INTO settings VALUES ('rooms:a', '{}'), ('rooms:b', 'not json'), ('ROOMS:c', '{}'),"
                " ('rooms:d', '{broken')");
        testing::migrate_to(db, 15);
        EXPECT_EQ(db.column("SELECT key FROM settings ORDER BY key"),
                  (std::vector<std::string>{"ROOMS:c", "rooms:b", "rooms:d"}));
    }
    log::stop();
    auto text = testing::read_file(config.folder / "Corvane.log");
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (line.contains("migration 015")) lines.push_back(line);
    // Two rows that do not parse plus one closing count make three lines. This is an ASSERT
    // because the lines are indexed next.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[0].find("corvane_lib::db::migrations"), std::string::npos) << lines[0];
    // Comparing only the end of the line leaves out whatever the logger puts in front of the
    // message.
    EXPECT_TRUE(lines[0].ends_with("migration 015: settings row 'rooms:b' holds unparseable rooms JSON; leaving it in settings"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with("migration 015: settings row 'rooms:d' holds unparseable rooms JSON; leaving it in settings"));
    EXPECT_TRUE(lines[2].ends_with("migration 015: skipped 2 unparseable rooms settings row(s)")) << lines[2];
}

} // namespace
} // namespace corvane::db
