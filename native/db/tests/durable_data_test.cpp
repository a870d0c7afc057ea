// The data-loss check catches rows that a migration lost or altered, accepts
// exactly the sanctioned rewrites, and never lets its clear-text copies reach
// a file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "db/durable_data.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

using testing::TempHome;
using testing::TestDb;

// A database at 57 with one row in every protected table.
void populate_current(TestDb& db)
{
    // Parents go in before the rows that refer to them: g1 before s1, s1 before x1, r1 before e1.
    // The student s2 has no group and nothing here refers to it, which is why a case below can
    // delete it alone. FallbackCountsAndMissingTables relies on exactly two students and one
    // session.
    db.exec(R"sql(
        INSERT INTO groups (id, name) VALUES ('g1', 'G');
        INSERT INTO students (id, name, group_id, pronouns) VALUES ('s1', 'Ann', 'g1', 'she/her/her'), ('s2', 'Bo', NULL, NULL);
        INSERT INTO sessions (id, student_id, student_name, date, method, duration) VALUES ('x1', 's1', 'Ann', '2024-01-01', 'ABC', 60);
        INSERT INTO portraits VALUES ('s1', '{"a":1}');
        INSERT INTO interventions (id, student_id, phase, notes) VALUES ('v1', 's1', 'A', 'baseline notes');
        INSERT INTO student_definitions VALUES ('d1', 's1', 'class', '{}');
        INSERT INTO student_fba_claims VALUES ('s1', 'hit', 'escape');
        INSERT INTO student_abc_tags VALUES ('t1', 's1', '{}');
        INSERT INTO settings VALUES ('prefs:theme', '"dark"'), ('email_oauth_email', 'a@b');
        INSERT INTO indirect_abc_sessions (id, student_id, author_name, author_role, source_form, entered_by, entered_at)
            VALUES ('r1', 's1', 'T', 'teacher', 'form', 'me', 'now');
        INSERT INTO indirect_abc_entries (id, session_id, student_id, incident_date, setting, antecedent_categories,
            behavior, consequence_categories, created_at, updated_at) VALUES
            ('e1', 'r1', 's1', '2024-01-01', 'class', '[]', 'hit', '[]', 'now', 'now');
        INSERT INTO planned_observations (id, student_id, student_name, method) VALUES ('p1', 's1', 'Ann', 'ABC');
        INSERT INTO rooms (id, data) VALUES ('room1', '{}');
        INSERT INTO interviews (id, student_id, created_at, status) VALUES ('i1', 's1', 'now', 'new');
        INSERT INTO checked_out_observations (token, student_id, label, manifest) VALUES ('c1', 's1', 'L', '{}');
        INSERT INTO discarded_bundles (token, manifest_sha256) VALUES ('c0', 'ab');
        INSERT INTO figures VALUES ('f1', 's1', '{}');
        INSERT INTO figure_participants VALUES ('f1', 's1');
    )sql");
}

// Counts the check's copies that this connection still holds; temporary tables belong to one
// connection, so the same db must be asked that made the capture. GLOB is used because it takes
// underscores literally, while LIKE would treat each as a wildcard.
std::size_t evidence_temp_tables(TestDb& db)
{
    return db.column("SELECT name FROM sqlite_temp_schema WHERE name GLOB '__corvane_durable_evidence_v1_*'").size();
}

// Each case changes the database between capture and verify, as a faulty
// migration might, and names what the check must report.
struct InjectedFault {
    const char* what;
    // Only a claim handed to the verify call: the database is built at the latest version in every
    // case. It decides which migration steps count as having run, and so which rewrites are
    // sanctioned.
    std::int64_t from_version;
    // SQL run after the capture; an empty string leaves the database as it was.
    const char* damage;
    // Table and invariant of the first violation, or nullopt when the change must be accepted.
    std::optional<std::pair<const char*, DurableInvariant>> expected;
};

// Several cases probe the edge of a step: a step counts as run only when the start version lies
// below it. Deleting the email_oauth_email row passes from 27, since step 28 is then in the range,
// but is a MissingIdentity from 28. In the same way a start at 43 means step 43 is already past,
// so a changed method is reported. The CAST case keeps the bytes of the notes but turns text into
// a blob, which must count as a change.
const InjectedFault kFaults[] = {
    {"nothing changed", 57, "", std::nullopt},
    {"a lost intervention", 57, "DELETE FROM interventions WHERE id = 'v1'",
     std::pair{"interventions", DurableInvariant::MissingIdentity}},
    {"altered intervention notes", 57, "UPDATE interventions SET notes = 'other'",
     std::pair{"interventions", DurableInvariant::CriticalValueChanged}},
    {"same bytes, other storage class", 57, "UPDATE interventions SET notes = CAST(notes AS BLOB)",
     std::pair{"interventions", DurableInvariant::CriticalValueChanged}},
    {"a lost student reported before its sessions", 57, "PRAGMA foreign_keys = OFF; DELETE FROM students WHERE id = 's2'",
     std::pair{"students", DurableInvariant::MissingIdentity}},
    {"a dropped table", 57, "DROP TABLE figure_participants",
     std::pair{"figure_participants", DurableInvariant::InvariantUnavailable}},
    {"a dropped column", 57, "ALTER TABLE rooms DROP COLUMN updated_at",
     std::pair{"rooms", DurableInvariant::InvariantUnavailable}},
    {"a new column is not a change", 57, "ALTER TABLE groups ADD COLUMN colour TEXT DEFAULT 'red'", std::nullopt},
    {"credentials retired by a migration through 28", 27, "DELETE FROM settings WHERE key = 'email_oauth_email'",
     std::nullopt},
    {"credentials deleted without step 28", 28, "DELETE FROM settings WHERE key = 'email_oauth_email'",
     std::pair{"settings", DurableInvariant::MissingIdentity}},
    {"another settings row deleted", 27, "DELETE FROM settings WHERE key = 'prefs:theme'",
     std::pair{"settings", DurableInvariant::MissingIdentity}},
    {"pronouns cleared through 49 are not touched when known", 27, "UPDATE students SET pronouns = NULL WHERE id = 's1'",
     std::pair{"students", DurableInvariant::CriticalValueChanged}},
    {"method renamed without step 43", 43, "UPDATE planned_observations SET method = 'ANECDOTAL'",
     std::pair{"planned_observations", DurableInvariant::CriticalValueChanged}},
    {"unknown start version sanctions every rewrite", kUnknownSchemaVersion,
     "DELETE FROM settings WHERE key = 'email_oauth_email'", std::nullopt},
};

class InjectedLoss : public ::testing::TestWithParam<InjectedFault> {};

// Takes each case through capture, damage and verification on a fresh database, and expects the
// copies to be gone whether or not a violation was found.
TEST_P(InjectedLoss, IsReportedAsTheFirstViolation)
{
    const auto& fault = GetParam();
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, kLatestMigration);
    populate_current(db);

    // The capture has to come before the damage and on the same connection, because its copies are
    // temporary tables that the later comparison reads.
    auto evidence = capture_durable_evidence(db);
    ASSERT_TRUE(evidence.has_value()) << evidence.error();
    if (*fault.damage) db.exec(fault.damage);
    // The evidence is moved in, so it can be used for one verification only; this call also drops
    // the copies, as the last check of the test confirms.
    auto violation = verify_durable_evidence(std::move(*evidence), db, fault.from_version, kLatestMigration);

    if (fault.expected) {
        ASSERT_TRUE(violation.has_value());
        EXPECT_EQ(violation->table, fault.expected->first);
        // Comparing names instead of enum values makes a failed check print readable text.
        EXPECT_EQ(invariant_name(violation->invariant), invariant_name(fault.expected->second));
    } else {
        EXPECT_FALSE(violation.has_value()) << violation->table << " " << invariant_name(violation->invariant);
    }
    EXPECT_EQ(evidence_temp_tables(db), 0u);
}

// GoogleTest finds this function by argument-dependent lookup and uses it to print a parameter. It
// must stay in the namespace of InjectedFault, or failures would show the raw bytes of the struct.
void PrintTo(const InjectedFault& fault, std::ostream* out) { *out << fault.what; }

INSTANTIATE_TEST_SUITE_P(Faults, InjectedLoss, ::testing::ValuesIn(kFaults));

// Legacy room rows are held against rooms once step 15 ran, and against
// settings before it.
TEST(DurableEvidenceRooms, FollowLegacyRoomRowsAcrossStep15)
{
    struct Case {
        // Version reached after the capture at 14: 57 runs step 15, while 14 runs nothing and
        // leaves the room rows in settings.
        std::uint64_t migrate_to;
        const char* damage;
        std::optional<DurableInvariant> expected;
    };
    // The damage follows the place where the row should be. After 57 the settings key 'rooms:r1'
    // is looked up as id 'r1' in rooms, so that table is damaged; at 14 the settings row itself is
    // deleted.
    const Case cases[] = {
        {57, "", std::nullopt},
        {57, "UPDATE rooms SET data = '{\"name\":\"B\"}' WHERE id = 'r1'", DurableInvariant::CriticalValueChanged},
        {57, "DELETE FROM rooms WHERE id = 'r1'", DurableInvariant::MissingIdentity},
        {14, "", std::nullopt},
        {14, "DELETE FROM settings WHERE key = 'rooms:r1'", DurableInvariant::MissingIdentity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("to ") + std::to_string(c.migrate_to) + " " + c.damage);
        TempHome home;
        TestDb db(home.data() / "corvane.db");
        testing::migrate_to(db, 14);
        // The second row holds text that is not JSON. It is present in every case, so the
        // undamaged cases also show that such a row raises no violation.
        db.exec("INSERT INTO settings VALUES ('rooms:r1', '{\"name\":\"A\"}'), ('rooms:bad', 'nope')");
        auto evidence = capture_durable_evidence(db);
        ASSERT_TRUE(evidence.has_value()) << evidence.error();
        ASSERT_TRUE(evidence->rooms_capture.has_value());
        // Does nothing when the target is 14, as the database is already there.
        testing::migrate_to(db, c.migrate_to);
        if (*c.damage) db.exec(c.damage);
        // Both versions matter here: 14 is where the evidence was taken, and the target tells the
        // check whether to look in rooms or still in settings.
        auto violation = verify_durable_evidence(std::move(*evidence), db, 14, static_cast<std::int64_t>(c.migrate_to));
        if (c.expected) {
            ASSERT_TRUE(violation.has_value());
            // The label is the same on both sides of step 15, even when the rows never left
            // settings.
            EXPECT_EQ(violation->table, "settings -> rooms");
            EXPECT_EQ(invariant_name(violation->invariant), invariant_name(*c.expected));
        } else {
            EXPECT_FALSE(violation.has_value()) << violation->table;
        }
        // The unreadable row must stay in settings untouched, also after step 15 has run.
        EXPECT_EQ(db.text("SELECT value FROM settings WHERE key = 'rooms:bad'"), "nope");
    }
}

// The same clearing of the same value is judged twice. From 27 the range up to the latest version
// includes step 49, so it is accepted; from 49 that step is already past, so it is a changed
// value.
TEST(DurableEvidencePronouns, Step49ClearingIsSanctionedOnlyWhenItRan)
{
    for (std::int64_t from : {27, 49}) {
        TempHome home;
        TestDb db(home.data() / "corvane.db");
        testing::migrate_to(db, static_cast<std::uint64_t>(from));
        // The value matters as well as the version: the injected fault that clears 'she/her/her'
        // is reported even from 27, while this one may be cleared.
        db.exec("INSERT INTO students (id, name, pronouns) VALUES ('s1', 'Ann', 'xe/xem')");
        auto evidence = capture_durable_evidence(db);
        ASSERT_TRUE(evidence.has_value());
        testing::migrate_to(db, kLatestMigration);
        db.exec("UPDATE students SET pronouns = NULL"); // what step 49 does; a no-op after 27
        auto violation = verify_durable_evidence(std::move(*evidence), db, from, kLatestMigration);
        if (from == 27) {
            EXPECT_FALSE(violation.has_value());
        } else {
            ASSERT_TRUE(violation.has_value());
            EXPECT_EQ(violation->table, "students");
            EXPECT_EQ(violation->invariant, DurableInvariant::CriticalValueChanged);
        }
    }
}

TEST(DurableEvidenceCapture, SkipsMissingTablesAndRoomsWithoutSettings)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    // A bare database with one protected table and no settings table, so there is nothing to read
    // legacy room rows from.
    db.exec("CREATE TABLE students (id TEXT PRIMARY KEY, name TEXT); INSERT INTO students VALUES ('s1', 'Ann');");
    auto evidence = capture_durable_evidence(db);
    ASSERT_TRUE(evidence.has_value()) << evidence.error();
    // Protected tables that do not exist are left out of the evidence and do not make the capture
    // fail.
    ASSERT_EQ(evidence->tables.size(), 1u);
    EXPECT_EQ(evidence->tables[0].table, "students");
    EXPECT_EQ(evidence->tables[0].key_columns, std::vector<std::string>{"id"});
    EXPECT_FALSE(evidence->rooms_capture.has_value());
    // No migration was run, so the other tables are still missing here. A table that was absent at
    // capture is not reported as lost.
    EXPECT_FALSE(verify_durable_evidence(std::move(*evidence), db, 0, kLatestMigration).has_value());
}

// Rows are matched by primary key, so a protected table without one cannot be checked and the
// whole capture is refused. The groups table is well formed and may already have been copied by
// then; such a copy must be dropped too.
TEST(DurableEvidenceCapture, RefusesATableWithoutPrimaryKeyAndLeavesNoCopies)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    db.exec("CREATE TABLE groups (id TEXT PRIMARY KEY); CREATE TABLE students (id TEXT, name TEXT);");
    auto evidence = capture_durable_evidence(db);
    ASSERT_FALSE(evidence.has_value());
    EXPECT_EQ(evidence.error(), "protected table students has no primary key");
    EXPECT_EQ(evidence_temp_tables(db), 0u);
}

// Two captures can be held on one connection at once because each puts its own number into the
// names of its temporary tables.
TEST(DurableEvidenceCapture, SecondCaptureTakesTheNextNamespace)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, kLatestMigration);
    auto first = capture_durable_evidence(db);
    auto second = capture_durable_evidence(db);
    ASSERT_TRUE(first && second);
    // Cuts the number out of a name: what follows the fixed prefix, up to the next underscore. A
    // name that continues with '7_x' after the prefix gives 7.
    auto number = [](const std::string& temp_name) {
        auto rest = temp_name.substr(std::strlen("__corvane_durable_evidence_v1_"));
        return std::stoull(rest.substr(0, rest.find('_')));
    };
    EXPECT_EQ(number(second->tables[0].temp_name), number(first->tables[0].temp_name) + 1);
    // Each capture owns one table per entry in its list and one more besides. With 18 tables
    // listed in each, that makes 2 * 18 + 2 = 38.
    EXPECT_EQ(evidence_temp_tables(db), 2 * first->tables.size() + 2);
    // The results are ignored, as these calls are here to drop the copies of both captures.
    verify_durable_evidence(std::move(*first), db, 57, 57);
    verify_durable_evidence(std::move(*second), db, 57, 57);
    EXPECT_EQ(evidence_temp_tables(db), 0u);
}

TEST(DurableDataHelpers, QuoteAndCompare)
{
    EXPECT_EQ(quote_sql_identifier("plain"), "\"plain\"");
    EXPECT_EQ(quote_sql_identifier("we\"ird"), "\"we\"\"ird\"");
    // IS treats two NULLs as equal, where = would yield NULL. The typeof test is needed because IS
    // also finds 1 and 1.0 equal, and COLLATE BINARY keeps a column declared NOCASE from hiding a
    // change of case.
    EXPECT_EQ(same_value_predicate("notes"),
              "typeof(old.\"notes\") = typeof(current.\"notes\") AND old.\"notes\" IS current.\"notes\" COLLATE BINARY");
    std::vector<std::string> durable;
    for (const auto& t : durable_table_inventory())
        if (t.table_class == TableClass::Durable) durable.emplace_back(t.name);
    // Adding or removing a durable table means changing this number, and populate_current with it,
    // since that function fills one row in each of the 18.
    EXPECT_EQ(durable.size(), 18u);
    EXPECT_EQ(durable_table_inventory().back().name, "schema_version");
}

// --- Temporary files -------------------------------------------------------

// A VFS that forwards to the default one and remembers every file SQLite
// opens for temporary data. Files SQLite creates for temporary tables are
// unlinked at once, so watching folders alone would miss them.
struct RecordingVfs {
    static inline sqlite3_vfs vfs{};
    // Null until the first install, which uses that to tell whether the copy has been set up.
    static inline sqlite3_vfs* base = nullptr;
    // Atomic because SQLite may open files from whichever thread uses a connection.
    static inline std::atomic<int> temp_opens{0};

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
    {
        // Covers the temporary database and its journal, transient tables such as those for
        // sorting, and statement journals. The main database, its rollback journal and its WAL
        // carry other flags and are not counted.
        constexpr int kTemporary =
            SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
        if (flags & kTemporary) ++temp_opens;
        // The default VFS gets its own pointer, not the recorder's. The file object is then filled
        // in by the default VFS, so later reads and writes go to it directly.
        return base->xOpen(base, name, file, flags, out_flags);
    }

    // Makes the recorder the default VFS until the returned guard goes away.
    struct Installed {
        // Registering the old VFS again with 1 makes it the default once more. The recorder stays
        // registered, but new connections no longer pick it up.
        ~Installed() { sqlite3_vfs_register(base, 1); }
    };
    static Installed install()
    {
        // The lookup must happen once only. Repeated while the recorder is the default, it would
        // return the recorder itself, and open would then call itself without end.
        if (!base) {
            base = sqlite3_vfs_find(nullptr);
            // Copying the whole struct keeps the file object size and the private data that the
            // forwarded functions rely on; only the name and xOpen are replaced.
            vfs = *base;
            vfs.zName = "corvane-recording";
            vfs.xOpen = &RecordingVfs::open;
        }
        sqlite3_vfs_register(&vfs, 1);
        // The guard is built directly in the caller's variable, so its destructor runs once, at
        // the end of the caller's scope. A caller that drops the result restores the default at
        // once.
        return {};
    }
};

std::set<std::string> folder_listing(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) names.insert(entry.path().string());
    return names;
}

TEST(DurableEvidenceStorage, CopiesNeverReachATemporaryFile)
{
    TempHome home;
    // Installed before the connection opens, because a connection takes the default VFS at that
    // moment. Being declared before db, it is also destroyed after db has closed.
    auto recording = RecordingVfs::install();
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, kLatestMigration);
    // Enough rows that a file-backed TEMP database with a tiny cache spills.
    ASSERT_TRUE(db.conn().execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                               " INSERT INTO students (id, name, notes) SELECT 's' || i, 'Student ' || i,"
                               " printf('%.200c', 'x') FROM n;"
                               "INSERT INTO settings VALUES ('rooms:r', '{}');"));

    // Control: with file storage forced, a TEMP table does open a temporary
    // file, so the recorder would see a leak.
    ASSERT_TRUE(db.conn().execute_batch("PRAGMA temp_store = FILE; PRAGMA temp.cache_size = 5;"
                               "CREATE TEMP TABLE probe AS SELECT * FROM students; DROP TABLE temp.probe;"));
    // 3000 rows with 200 bytes of notes are about 600 KB, while 5 cached pages of 4096 bytes hold
    // about 20 KB, so the probe has to spill.
    EXPECT_GT(RecordingVfs::temp_opens.load(), 0);

    // The connection still asks for file storage; the capture must not use it.
    ASSERT_TRUE(db.conn().execute_batch("PRAGMA temp_store = FILE; PRAGMA temp.cache_size = 5;"));
    auto data_before = folder_listing(home.data());
    auto tmp_before = folder_listing(home.tmp());
    // Clears the opens caused by the control, so that the zero expected at the end covers only the
    // capture, the migration and the verification.
    RecordingVfs::temp_opens = 0;

    auto evidence = capture_durable_evidence(db);
    ASSERT_TRUE(evidence.has_value()) << evidence.error();
    EXPECT_EQ(folder_listing(home.data()), data_before);
    EXPECT_EQ(folder_listing(home.tmp()), tmp_before);
    testing::migrate_to(db, kLatestMigration);
    EXPECT_FALSE(verify_durable_evidence(std::move(*evidence), db, 57, 57).has_value());

    EXPECT_EQ(RecordingVfs::temp_opens.load(), 0);
    EXPECT_EQ(folder_listing(home.data()), data_before);
    EXPECT_EQ(folder_listing(home.tmp()), tmp_before);
}

// The copies live in memory. Dropping them must not first save every page in
// the in-memory journal (which secure deletion, on after the credential
// retirement step, would make SQLite do), and must give their pages back.
TEST(DurableEvidenceMemory, DroppingTheCopiesNeitherDoublesNorKeepsTheirMemory)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, kLatestMigration);
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
            " INSERT INTO students (id, name, notes) SELECT 's' || i, 'Student ' || i, printf('%.2000c', 'x') FROM n;");
    // About 8,000,000 bytes of notes; keys and names come on top, so this is a lower bound for the
    // size of the copies.
    const sqlite3_int64 copy_bytes = 4000 * 2000;

    sqlite3_int64 before = 0, high = 0;
    // SQLite keeps this figure for the whole process, not per connection, so the test works with
    // differences and not absolute values.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &high, 0), SQLITE_OK);
    auto evidence = capture_durable_evidence(db);
    ASSERT_TRUE(evidence.has_value()) << evidence.error();
    db.exec("PRAGMA secure_delete = ON;"); // as the credential retirement step leaves it
    ASSERT_EQ(db.integer("PRAGMA temp.secure_delete"), 1);

    sqlite3_int64 holding = 0;
    // The last argument 1 sets the high-water mark back to the current use. The peak read later
    // then belongs to the verification alone, not to the capture.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &holding, &high, 1), SQLITE_OK); // high-water reset
    ASSERT_GT(holding - before, copy_bytes) << "the copies are held in memory";
    EXPECT_FALSE(verify_durable_evidence(std::move(*evidence), db, 57, 57).has_value());
    sqlite3_int64 after = 0;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &after, &high, 0), SQLITE_OK);

    // The limit is 2,000,000 bytes. Journalling every freed page would add about 8,000,000 to the
    // peak and go well past it.
    EXPECT_LT(high - holding, copy_bytes / 4) << "the drop must not copy the pages it frees";
    EXPECT_LT(after - before, copy_bytes / 4) << "the freed copies must not stay with the connection";
    // Whatever is done to the temporary database for a cheap drop must not switch off the setting
    // for the main one.
    EXPECT_EQ(db.integer("PRAGMA main.secure_delete"), 1) << "the live file keeps secure deletion";
    EXPECT_EQ(evidence_temp_tables(db), 0u);
}

// Temporary tables that are not the check's own stay, and so does the
// temporary database's secure deletion.
TEST(DurableEvidenceMemory, OtherTemporaryTablesAndSettingsAreKept)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    testing::migrate_to(db, kLatestMigration);
    // Secure deletion is on before the capture here, unlike in the test above, and the scratch
    // table stands for temporary data of other code.
    db.exec("CREATE TEMP TABLE scratch (x); INSERT INTO temp.scratch VALUES (42); PRAGMA secure_delete = ON;");
    auto evidence = capture_durable_evidence(db);
    ASSERT_TRUE(evidence.has_value()) << evidence.error();
    EXPECT_FALSE(verify_durable_evidence(std::move(*evidence), db, 57, 57).has_value());
    // SQLite deletes all temporary tables when temp_store changes, so cleaning up in that way
    // would lose this row.
    EXPECT_EQ(db.integer("SELECT x FROM temp.scratch"), 42);
    EXPECT_EQ(db.integer("PRAGMA temp.secure_delete"), 1);
    EXPECT_EQ(evidence_temp_tables(db), 0u);
}

TEST(DurableDataCounts, FallbackCountsAndMissingTables)
{
    TempHome home;
    TestDb db(home.data() / "corvane.db");
    // A missing table gives no value, which callers can tell apart from a table with zero rows.
    EXPECT_FALSE(fallback_row_count(db, CountedTable::Students).has_value());
    testing::migrate_to(db, kLatestMigration);
    populate_current(db);
    EXPECT_EQ(fallback_row_count(db, CountedTable::Students), 2);
    EXPECT_EQ(fallback_row_count(db, CountedTable::Sessions), 1);
}

} // namespace
} // namespace corvane::db
