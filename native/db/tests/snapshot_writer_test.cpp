// Writing snapshots keyed like the live database, claiming names that never
// overwrite, validating snapshots and backups, and retiring credentials.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "db/durable_file.h"
#include "base/key_material.h"
#include "db/snapshot_writer.h"
#include "db/sql_helpers.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::TestDb;

// Read without the write-mode pragmas, so the answer is the file's own mode.
std::string journal_mode_of(const fs::path& path)
{
    auto conn = open_connection(path, OpenMode::ReadOnly);
    EXPECT_TRUE(conn.has_value());
    // A failed open gives an empty text, so the caller's comparison fails instead of reading a
    // missing connection.
    return conn ? testing::text_of(*conn, "PRAGMA journal_mode") : "";
}

// Sets up a temporary home with a live database path and a snapshots folder. The two paths are
// built from home in their initialisers, so home must stay declared before them.
class SnapshotWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // write_snapshot, validate_backup_file and open_connection are mostly called here without
        // a key and rely on this cached one. It belongs to the process, so TearDown clears it for
        // the tests that follow.
        set_cached_database_key(testing::key_filled_with(testing::kTestKeyByte));
        // snapshot_names iterates over this folder and would throw if it were missing.
        fs::create_directories(snapshots);
    }
    void TearDown() override { clear_cached_database_key(); }

    // A live database at `version` with students, a session and settings,
    // among them retired credentials.
    void make_live(std::uint64_t version)
    {
        TestDb db(live);
        testing::migrate_to(db, version);
        // Two of the three settings rows, the email token and the calendar address, count as
        // credentials; prefs:theme is the row that must survive their removal.
        db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');"
                "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES"
                " ('x1', 's1', 'Ann', '2024-01-01', 'ABC');"
                "INSERT INTO settings VALUES ('email_oauth_refresh_1', 'token'), ('calendar_email', 'a@b'),"
                " ('prefs:theme', '\"dark\"');");
    }

    std::set<std::string> snapshot_names()
    {
        std::set<std::string> names;
        // Takes in whatever lies in the folder, so comparisons with this set also catch staging
        // and side files.
        for (const auto& entry : fs::directory_iterator(snapshots)) names.insert(entry.path().filename().string());
        return names;
    }

    TempHome home;
    fs::path live = home.data() / "corvane.db";
    fs::path snapshots = home.data() / "snapshots";
};

TEST_F(SnapshotWriterTest, PreMigrationSnapshotIsKeyedValidAndFreeOfCredentials)
{
    make_live(27);
    auto outcome = write_snapshot(live, snapshots, SnapshotKind::pre_migration(27));
    ASSERT_TRUE(outcome.durable()) << outcome.failure_text();
    auto parsed = parse_snapshot_file_name(outcome.path.filename().string());
    ASSERT_TRUE(parsed.has_value()) << outcome.path;
    // The version in the kind survives the trip through the file name.
    EXPECT_EQ(parsed->kind, SnapshotKind::pre_migration(27));
    // Exactly one file: no staging copy and no WAL or shared-memory file is left next to the
    // snapshot.
    EXPECT_EQ(snapshot_names(), std::set<std::string>{outcome.path.filename().string()});

    auto summary = validate_backup_file(outcome.path);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->schema_version, 27);
    EXPECT_EQ(summary->students, 2);
    EXPECT_EQ(summary->sessions, 1);

    // In delete mode the snapshot is complete in its one file and needs no -wal file beside it.
    EXPECT_EQ(journal_mode_of(outcome.path), "delete");
    TestDb copy(outcome.path);
    EXPECT_EQ(copy.column("SELECT key FROM settings"), std::vector<std::string>{"prefs:theme"});
    copy.close();
    // Under another key the snapshot does not open: it is keyed, not plain.
    auto foreign = open_connection(outcome.path, OpenMode::ReadOnly, RawKey{testing::key_filled_with(0x11)});
    ASSERT_FALSE(foreign.has_value());
    // SQLCipher cannot read the pages with a wrong key, and this is reported as a failure to
    // unlock.
    EXPECT_EQ(foreign.error().kind, DbOpenErrorKind::Unlock);

    TestDb source(live);
    EXPECT_EQ(source.integer("SELECT COUNT(*) FROM settings"), 3); // the source is only read
}

TEST_F(SnapshotWriterTest, OtherKindsKeepSettingsAndNamesNeverCollide)
{
    make_live(57);
    auto first = write_snapshot(live, snapshots, SnapshotKind::daily());
    // Names carry a time in whole seconds, and two calls in a row can fall in the same second. The
    // second must then move to another name instead of replacing the first file.
    auto second = write_snapshot(live, snapshots, SnapshotKind::daily());
    ASSERT_TRUE(first.durable() && second.durable()) << first.failure_text() << second.failure_text();
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(snapshot_names().size(), 2u);
    TestDb copy(second.path);
    // Credentials are removed while writing the pre-migration kind; a daily snapshot still holds
    // all three rows.
    EXPECT_EQ(copy.integer("SELECT COUNT(*) FROM settings"), 3);
}

TEST_F(SnapshotWriterTest, PreMigrationWithoutSettingsTableSkipsTheRemoval)
{
    {
        TestDb db(live);
        // Just the three tables a valid backup needs. Deleting from a settings table that does not
        // exist would be an SQL error, so the writer must notice its absence.
        db.exec("CREATE TABLE schema_version (version INTEGER PRIMARY KEY); INSERT INTO schema_version VALUES (3);"
                "CREATE TABLE students (id TEXT PRIMARY KEY); CREATE TABLE sessions (id TEXT PRIMARY KEY);");
    }
    auto outcome = write_snapshot(live, snapshots, SnapshotKind::pre_migration(3));
    ASSERT_TRUE(outcome.durable()) << outcome.failure_text();
    auto summary = validate_backup_file(outcome.path);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->schema_version, 3);
}

TEST_F(SnapshotWriterTest, AllNamesOfTheNextMinuteTakenFailsWithoutLeftovers)
{
    make_live(57);
    {
        TestDb clock(home.data() / "clock.db");
        // The offsets are seconds added to the present. Taking two minutes of names leaves room
        // for the time that passes between this loop and the write below.
        for (int offset = 0; offset < 120; ++offset) {
            auto stamp = snapshot_timestamp(clock, offset);
            ASSERT_TRUE(stamp.has_value());
            testing::write_file(snapshots / snapshot_file_name(SnapshotKind::manual(), *stamp), "taken");
        }
    }
    auto before = snapshot_names();
    auto outcome = write_snapshot(live, snapshots, SnapshotKind::manual());
    ASSERT_EQ(outcome.status, SnapshotWriteOutcome::Status::Failed);
    EXPECT_EQ(outcome.failure_text(), "Could not find an unused snapshot filename; refusing to overwrite an existing backup.");
    // The failed write must also clear away its own staged copy.
    EXPECT_EQ(snapshot_names(), before);
    for (const auto& name : before) EXPECT_EQ(testing::read_file(snapshots / name), "taken");
}

TEST(SnapshotFreeSpace, NeedsTheDatabaseSizePlusTwoGibibytes)
{
    constexpr std::uint64_t kGiB = 1ull << 30;
    struct Case {
        std::uint64_t size, available;
        std::optional<std::string> expected;
    };
    // 1'572'864 bytes are 1.5 MiB, shown as 1 MB because the division drops the rest. With 2 GiB
    // of headroom the need is 2'149'056'512 bytes: exactly that is enough, one byte less is not.
    // For UINT64_MAX - 5 a wrapped sum would be 2'147'483'642, which 10 GiB would seem to cover;
    // the clamped need is UINT64_MAX, which the last row just meets.
    const Case cases[] = {
        {1'572'864, kGiB, "Not enough free disk space for a backup (1 MB needed plus headroom)."},
        {1'572'864, 1'572'864 + 2 * kGiB, std::nullopt},
        {1'572'864, 1'572'863 + 2 * kGiB, "Not enough free disk space for a backup (1 MB needed plus headroom)."},
        // The need saturates instead of wrapping round to a few bytes.
        {UINT64_MAX - 5, 10 * kGiB, "Not enough free disk space for a backup (17592186044415 MB needed plus headroom)."},
        {UINT64_MAX - 5, UINT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(free_space_shortfall(c.size, c.available), c.expected) << c.size;
}

TEST_F(SnapshotWriterTest, MissingSourceFailsBeforeAnythingIsWritten)
{
    auto outcome = write_snapshot(home.data() / "absent.db", snapshots, SnapshotKind::daily());
    ASSERT_EQ(outcome.status, SnapshotWriteOutcome::Status::Failed);
    // The size of the source is asked for first, so a missing file fails before a staged copy
    // exists.
    EXPECT_EQ(outcome.error, "Cannot stat database: No such file or directory");
    EXPECT_TRUE(snapshot_names().empty());
}

TEST_F(SnapshotWriterTest, ValidationNamesWhatIsWrong)
{
    struct Case {
        const char* what;
        // Builds the file when the loop calls it and returns its path. The databases inside are
        // local to the lambda, so they are closed before the file is checked.
        std::function<fs::path()> make;
        std::string expected; // "" = valid; otherwise the error's beginning
    };
    const Case cases[] = {
        {"missing", [&] { return home.data() / "nope.db"; }, "Backup file not found."},
        {"empty",
         [&] {
             testing::write_file(home.data() / "empty.db", "");
             return home.data() / "empty.db";
         },
         "Backup file is empty."},
        {"another key",
         [&] {
             // Keyed with another byte than the cached key, so the file is a proper database that
             // this process cannot open.
             TestDb other(home.data() / "other.db", 0x22);
             testing::migrate_to(other, 57);
             return home.data() / "other.db";
         },
         "Cannot open database: "},
        {"no schema_version",
         [&] {
             TestDb db(home.data() / "plain.db");
             db.exec("CREATE TABLE students (id TEXT)");
             return home.data() / "plain.db";
         },
         "This is not a Corvane backup (no schema_version table)."},
        {"newer schema",
         [&] {
             TestDb db(home.data() / "newer.db");
             testing::migrate_to(db, 57);
             // The schema really is at 57; the added row alone makes the file count as newer than
             // the app supports.
             db.exec("INSERT INTO schema_version (version) VALUES (58)");
             return home.data() / "newer.db";
         },
         "Backup is from a newer version of Corvane (schema v58, app supports up to v57)."},
        {"version 0",
         [&] {
             TestDb db(home.data() / "zero.db");
             // The version table exists but is empty, which reads as version 0. That is accepted,
             // because the three expected tables are there.
             db.exec("CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
                     "CREATE TABLE students (id TEXT); CREATE TABLE sessions (id TEXT);");
             return home.data() / "zero.db";
         },
         ""},
    };
    for (const auto& c : cases) {
        auto result = validate_backup_file(c.make());
        if (c.expected.empty()) {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error());
        } else {
            ASSERT_FALSE(result.has_value()) << c.what;
            // Only the beginning is compared, as the text after "Cannot open database: " comes
            // from below.
            EXPECT_EQ(result.error().rfind(c.expected, 0), 0u) << c.what << ": " << result.error();
        }
    }
}

// Pages that the check fetched from the file rather than from the cache.
int pages_fetched(Connection& conn)
{
    int current = 0;
    int highest = 0;
    // The last argument 0 leaves the counter running, so the figure covers the connection's whole
    // life, including what opening it read. Callers therefore use a fresh connection for each
    // measurement.
    sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
}

TEST_F(SnapshotWriterTest, TheCheckFetchesEachPageOfTheFileOnce)
{
    // About 8 MB of sessions, four times the default cache, with the
    // sessions' indexes filled: the integrity check looks every row up again
    // in each of them.
    {
        TestDb db(live);
        testing::migrate_to(db, kLatestMigration);
        // hex turns 1800 random bytes into 3600 characters, so 2000 rows hold about 7.2 MB. The
        // factors 37 and 53 scatter students and dates, so that an index's order differs from the
        // order of the rows and following it jumps about in the file. Every third row gets an
        // archived_at; the others keep NULL. The checkpoint moves the pages from the WAL into the
        // main file.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                "INSERT INTO students (id, name) SELECT printf('st-%03d', i), printf('Student %d', i) FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO sessions (id, student_id, student_name, date, method, data, archived_at) "
                "SELECT printf('se-%05d', i), printf('st-%03d', 1 + (i * 37) % 200), 'Student', "
                "date('2024-01-01', printf('+%d days', (i * 53) % 700)), 'FREQUENCY', hex(randomblob(1800)), "
                "CASE WHEN i % 3 = 0 THEN date('2025-01-01', printf('+%d days', i % 90)) END FROM n;"
                "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    auto checked = open_connection(live, OpenMode::ReadOnly);
    ASSERT_TRUE(checked.has_value());
    // Read over a connection of its own, closed with this statement, so its fetches do not count
    // in the measurement below.
    const std::int64_t pages = testing::TestDb(std::move(*checked)).integer("PRAGMA page_count");
    // SQLite's default cache of 2000 KiB holds about 500 pages of 4 KiB.
    ASSERT_GT(pages, 4 * 500) << "the file must be larger than the default cache";

    // The check's own connection, sized as the check sizes it.
    auto conn = open_connection(live, OpenMode::ReadOnly);
    ASSERT_TRUE(conn.has_value());
    // Has to come before the check, because the pages fetched up to then would already have pushed
    // each other out.
    ASSERT_TRUE(size_cache_for_full_read(*conn).has_value());
    auto summary = validate_backup_database(*conn);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->sessions, 2000);
    // Eight fetches above the page count are tolerated; fetching even a small share of the pages
    // twice would exceed that.
    EXPECT_LE(pages_fetched(*conn), pages + 8) << "each page is fetched, decrypted and authenticated once";
    // The public entry opens and sizes its own connection and must come to the same count.
    auto whole = validate_backup_file(live);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->sessions, 2000);

    // The same check with the default cache fetches pages again, so the
    // figure above is the cache's doing and not the shape of this file.
    auto plain = open_connection(live, OpenMode::ReadOnly);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(query_text(*plain, "PRAGMA integrity_check").has_value());
    // With 2000 pages, for example, this asks for more than 2500 fetches: at least a quarter more
    // than one pass needs.
    EXPECT_GT(pages_fetched(*plain), pages + pages / 4);
}

TEST_F(SnapshotWriterTest, RemovingAnInvalidSnapshotSaysWhyAndHow)
{
    auto path = snapshots / "daily-20240101T120000Z.db";
    // The snapshot's side files go with it; left behind, they would lie beside a database that no
    // longer exists.
    for (const char* suffix : {"", "-wal", "-shm"}) testing::write_file(path_with_suffix(path, suffix), "junk");
    EXPECT_EQ(remove_invalid_snapshot(path, "Backup file is corrupted: x."),
              "Backup file is corrupted: x. The invalid snapshot was removed.");
    EXPECT_TRUE(snapshot_names().empty());
    // A bare name has no folder part. Making a removal durable means syncing the folder that held
    // the file, so this is reported instead of claimed as done.
    EXPECT_EQ(remove_invalid_snapshot("loose.db", "Bad."),
              "Bad. The invalid snapshot could not be durably removed from loose.db: it has no parent directory.");
}

TEST_F(SnapshotWriterTest, StartUpCleanUpRetiresCredentialsFromOldSnapshotsOnly)
{
    make_live(57);
    // A daily snapshot still holds the credential rows, which gives the clean-up something to
    // remove.
    auto daily = write_snapshot(live, snapshots, SnapshotKind::daily());
    ASSERT_TRUE(daily.durable());
    {
        // This file also has a calendar row, but under a key the process does not hold. The block
        // closes it before its bytes are read.
        TestDb foreign(snapshots / "manual-20200101T000000Z.db", 0x33);
        foreign.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES "
                     "('calendar_provider', 'x');");
    }
    auto foreign_bytes = testing::read_file(snapshots / "manual-20200101T000000Z.db");

    retire_oauth_rows_in_snapshots(snapshots);

    // Deleting the rows must not leave the snapshot in WAL mode.
    EXPECT_EQ(journal_mode_of(daily.path), "delete");
    TestDb copy(daily.path);
    EXPECT_EQ(copy.column("SELECT key FROM settings"), std::vector<std::string>{"prefs:theme"});
    // What cannot be opened is left byte for byte as it was, neither changed nor deleted.
    EXPECT_EQ(testing::read_file(snapshots / "manual-20200101T000000Z.db"), foreign_bytes);
}

// Run as a child process by the test below: writes manual snapshots of the
// source until it is killed.
TEST(SnapshotCrashChild, WritesUntilKilled)
{
    const char* source = std::getenv("CORVANE_SNAPSHOT_CHILD_SOURCE");
    // In a normal run of the suite the variable is not set, and the endless loop below must not
    // start.
    if (!source) GTEST_SKIP() << "only runs as the child of SnapshotWriterTest.KillDuringWritesLeavesOnlyWholeSnapshots";
    // The child is a process of its own and does not use the fixture, so it has to cache the same
    // key itself.
    set_cached_database_key(testing::key_filled_with(testing::kTestKeyByte));
    // Follows the fixture's layout, where the database and the snapshots folder lie side by side.
    // The parent has already created the folder.
    fs::path folder = fs::path(source).parent_path() / "snapshots";
    for (;;) (void)write_snapshot(source, folder, SnapshotKind::manual());
}

TEST_F(SnapshotWriterTest, KillDuringWritesLeavesOnlyWholeSnapshots)
{
    make_live(57);
    {
        // A few hundred pages, so that one copy takes several steps.
        TestDb db(live);
        // printf('%.2000c', 'z') repeats the letter 2000 times, so about two rows fit on a 4 KiB
        // page.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                " INSERT INTO students (id, name, notes) SELECT 'k' || i, 'K', printf('%.2000c', 'z') FROM n;");
    }
    for (int round = 0; round < 4; ++round) {
        // Busy once a staged copy exists; killed at different points of it.
        auto busy = [&] {
            // A .tmp name marks a copy in progress that has not been published under its final
            // name.
            for (const auto& name : snapshot_names())
                if (name.ends_with(".tmp")) return true;
            return false;
        };
        // The last argument grows by round: 0, 40, 80 and 120 ms.
        testing::run_child_test_and_kill("SnapshotCrashChild.WritesUntilKilled", "CORVANE_SNAPSHOT_CHILD_SOURCE",
                                         live.string(), busy, std::chrono::milliseconds(40 * round));
        // A killed child cannot tidy up, so a staged copy may remain; this must remove it before
        // the names are checked.
        remove_leftover_snapshot_staging(snapshots);
        // snapshot_names returns a copy, so side files that validation adds meanwhile do not
        // disturb the loop. Snapshots of earlier rounds are checked again. The suffixes -shm and
        // -wal are four characters long, hence the cut that leads back to the snapshot's own name.
        for (const auto& name : snapshot_names()) {
            // Reading a snapshot copied from a WAL-mode file adds its shared-memory side file.
            if ((name.ends_with("-shm") || name.ends_with("-wal")) &&
                parse_snapshot_file_name(name.substr(0, name.size() - 4)))
                continue;
            ASSERT_TRUE(parse_snapshot_file_name(name).has_value()) << "left behind: " << name;
            auto summary = validate_backup_file(snapshots / name);
            ASSERT_TRUE(summary.has_value()) << name << ": " << summary.error();
            // The two students of make_live and the 400 added above; a partial copy would fall
            // short or fail validation.
            EXPECT_EQ(summary->students, 402);
        }
    }
}

// The size of the staging file in the folder, if there is one.
std::optional<std::int64_t> staged_size(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".tmp")) continue;
        struct stat info;
        // The writer may rename or delete the file between the listing and this call. stat reports
        // that as an error, and the search goes on instead of throwing.
        if (::stat(entry.path().c_str(), &info) == 0) return static_cast<std::int64_t>(info.st_size);
    }
    return std::nullopt;
}

TEST_F(SnapshotWriterTest, PagesReachTheStagedFileWhileTheCopyPauses)
{
    make_live(57);
    std::int64_t pages = 0;
    {
        // Several steps of pages, yet fewer pages than the destination's
        // cache holds: without writing during the pauses, nothing would
        // reach the file before the copy's last step.
        TestDb db(live);
        // The checkpoint empties the WAL, so the copied pages come from the main file.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                " INSERT INTO students (id, name, notes) SELECT 'p' || i, 'P', printf('%.2000c', 'q') FROM n;"
                "PRAGMA wal_checkpoint(TRUNCATE);");
        pages = db.integer("PRAGMA page_count");
    }
    // More than 256 pages, which is over four steps of 64.
    ASSERT_GT(pages, 4 * 64) << "the copy must take several steps";
    // Stays below the roughly 500 pages of a default cache, so the cache never has to spill pages
    // into the file by itself.
    ASSERT_LT(pages, 420) << "the copy must fit the destination's default cache";

    // The total runs on for the whole process, including copies made by earlier tests, so the loop
    // works with the difference.
    const auto pauses_before = copy_pauses_taken();
    std::atomic<bool> done{false};
    SnapshotWriteOutcome outcome;
    std::thread writer([&] {
        outcome = write_snapshot(live, snapshots, SnapshotKind::manual());
        // Set after outcome is stored. The test reads outcome after the join, so the two threads
        // do not touch it at the same time.
        done = true;
    });
    // Watch the staging file until the snapshot is published: a step's
    // pages are in it once the pause after that step has begun, long before
    // the copy has made the pauses of its last steps.
    bool written_early = false;
    std::int64_t largest_early = 0;
    while (!done) {
        const auto paused = copy_pauses_taken() - pauses_before;
        auto size = staged_size(snapshots);
        // Counts a size as early while less than 75 ms of pauses have been taken.
        if (size && paused < std::chrono::milliseconds(3 * 25)) {
            largest_early = std::max(largest_early, *size);
            // 63 × 4096 = 258'048 bytes, one page less than a full step of 64.
            if (*size >= 63 * 4096) written_early = true;
        }
        std::this_thread::yield();
    }
    // Must come before the assertions: a failed one returns, and destroying a thread that is not
    // joined ends the process.
    writer.join();
    ASSERT_TRUE(outcome.durable()) << outcome.failure_text();
    EXPECT_TRUE(written_early) << "largest staged file in the first pauses: " << largest_early << " bytes";

    auto summary = validate_backup_file(outcome.path);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->students, 302);
}

TEST_F(SnapshotWriterTest, ACopyThatStartsOverAfterWritesIsWholeAndCurrent)
{
    make_live(57);
    {
        TestDb db(live);
        // With the two students of make_live this makes 602, the base for the count below.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
                " INSERT INTO students (id, name, notes) SELECT 'w' || i, 'W', printf('%.2000c', 'r') FROM n;");
    }
    // Another connection keeps writing while the copy runs, so the copy
    // starts over after pages it had already written to the staged file.
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    SnapshotWriteOutcome outcome;
    std::thread copier([&] {
        outcome = write_snapshot(live, snapshots, SnapshotKind::manual());
        done = true;
    });
    {
        TestDb db(live);
        // At most six writes, so the copy is sure of a quiet stretch in which it can finish.
        for (int i = 0; !done && i < 6; ++i) {
            // Write i sets the letter char(97 + i) and adds one late row, so after three writes
            // there are three late rows and the letter is 'c'. The three updated rows were
            // inserted far apart, at the start, middle and end, so pages copied before a write
            // would show the old letter.
            db.exec("UPDATE students SET notes = printf('%.2000c', char(97 + " + std::to_string(i) +
                    ")) WHERE id IN ('w1', 'w300', 'w600');"
                    "INSERT INTO students (id, name) VALUES ('late" + std::to_string(i) + "', 'L');");
            // Counted after the statements have run, so the number covers finished writes.
            ++written;
            // The next write once the copy has paused again.
            const auto paused = copy_pauses_taken();
            while (!done && copy_pauses_taken() == paused) std::this_thread::yield();
        }
    }
    copier.join();
    ASSERT_TRUE(outcome.durable()) << outcome.failure_text();
    // At least two writes are needed: the second waits for another pause, which shows the copy was
    // under way.
    ASSERT_GT(written.load(), 1) << "the writes must fall inside the copy";

    auto summary = validate_backup_file(outcome.path);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    // The snapshot is one state the source had: the late rows of the writes
    // it holds, and the notes those same writes left.
    TestDb copy(outcome.path);
    const std::int64_t late = copy.integer("SELECT COUNT(*) FROM students WHERE id LIKE 'late%'");
    // The last write may land after the copy has read its final state, so the snapshot may lack
    // that one but no earlier one.
    EXPECT_GE(late, written.load() - 1);
    EXPECT_LE(late, written.load());
    EXPECT_EQ(summary->students, 602 + late);
    // Works back from rows to letter: 0 late rows leave the original 'r', 1 gives 'a', 3 give 'c'.
    const std::string letter = late == 0 ? "r" : std::string(1, static_cast<char>('a' + late - 1));
    // Three equal letters rule out a mixture of pages from before and after a write.
    EXPECT_EQ(copy.column("SELECT substr(notes, 1, 1) FROM students WHERE id IN ('w1', 'w300', 'w600') ORDER BY id"),
              std::vector<std::string>(3, letter));
}

// A source that another connection keeps locked never lets the copy finish:
// the copy gives up at its limit instead of waiting for ever, and succeeds
// once the lock is gone.
TEST(SnapshotCopyLimit, ACopyThatCannotFinishGivesUpAtItsLimit)
{
    TempHome home;
    // Opens without a key, so this test depends on neither the cached key nor the fixture.
    auto open_plain = [](const fs::path& path) {
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        return Connection(handle);
    };
    auto source = open_plain(home.tmp() / "source.db");
    // A rollback journal is needed here: in WAL mode readers carry on beside a writer, and the
    // lock below would not hold up the copy.
    ASSERT_EQ(sqlite3_exec(source.handle(), "PRAGMA journal_mode=DELETE; CREATE TABLE t(x); INSERT INTO t VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto writer = open_plain(home.tmp() / "source.db");
    // Takes the exclusive lock and keeps it, without writing, until the COMMIT further down.
    ASSERT_EQ(sqlite3_exec(writer.handle(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto destination = open_plain(home.tmp() / "copy.db");

    // A short limit passed by the test, so the wait for the lock ends after about 200 ms.
    auto stopped = copy_database_pages(source, destination, std::chrono::milliseconds(200));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_NE(stopped.error().find("the copy did not finish within"), std::string::npos) << stopped.error();

    ASSERT_EQ(sqlite3_exec(writer.handle(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // Uses the same two connections again, so an abandoned copy must leave both of them usable.
    auto copied = copy_database_pages(source, destination, std::chrono::milliseconds(200));
    ASSERT_TRUE(copied.has_value()) << copied.error();
    // Reading the row through the destination shows that the pages arrived and not just that the
    // call reported success.
    EXPECT_EQ(testing::text_of(destination, "SELECT x FROM t"), "1");
}

} // namespace
} // namespace corvane::db
