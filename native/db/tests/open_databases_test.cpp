// The start-up open against real SQLCipher files: fresh and zero-byte files,
// a plaintext file, missing and malformed keys, databases at the current and
// older versions, foreign keys on the demo and live files, failed and lossy
// migrations, and the leftovers of an interrupted restore.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/open_databases.h"
#include "db/snapshot_state.h"
#include "db/tests/schema_test_support.h"
#include "platform/tests/keychain_double.h"

namespace corvane::db {
namespace {

using app::StartupFailureKind;
using testing::TempHome;
using testing::TestDb;
namespace fs = std::filesystem;

// Files that TestDb makes with its default key byte open only while this entry and
// testing::kTestKeyByte agree. If they drift apart, open() fails with OpenLive, as in the case
// that keys the live file with 0x13.
const std::string kStoredKeyHex(64, '7'); // 32 bytes of 0x77, the schema tests' key byte

class OpenDatabasesTest : public ::testing::Test {
protected:
    fs::path live() const { return home_.data() / "corvane.db"; }
    fs::path demo() const { return home_.data() / "corvane_demo.db"; }

    // Runs the start-up open with whatever the test has put in keys_, snapshot_writer_ and
    // on_work_ beforehand. The keychain object lives only for this call, but it works on keys_, so
    // stored items and call counts can be checked afterwards and carry over to a second open().
    std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> open(std::span<const MigrationStep> steps = migration_steps())
    {
        platform::testing::MemoryKeychain keychain(keys_, "database-key");
        OpenDatabasesOptions options;
        options.data_dir = home_.data();
        // -1 stands for no lock held. The failure tests expect the same value back in
        // OpenDatabasesFailure.
        options.instance_lock_fd = -1;
        options.keychain = &keychain;
        options.steps = steps;
        // An unset writer must not be assigned, because an empty std::function would replace the
        // default that OpenDatabasesOptions brings and no real snapshot could be written.
        if (snapshot_writer_) options.write_snapshot = snapshot_writer_;
        options.on_work = on_work_;
        return open_databases(options);
    }

    // Loaded from the data folder on each call, so the tests check what was saved to disk and
    // would survive a restart, not a value held in memory.
    SnapshotState snapshot_state() const { return load_snapshot_state(home_.data()); }

    // The pre-migration snapshots in the snapshots folder, by the version in
    // their names.
    std::vector<std::int64_t> pre_migration_snapshots() const
    {
        std::vector<std::int64_t> versions;
        std::error_code ec;
        // With the error code overload a missing snapshots folder gives an empty list instead of
        // an exception. Directory order is unspecified, so a test that expects several versions
        // would have to sort them first.
        for (const auto& entry : fs::directory_iterator(home_.data() / "snapshots", ec)) {
            auto parsed = parse_snapshot_file_name(entry.path().filename().string());
            if (parsed && parsed->kind.type == SnapshotKind::Type::PreMigration) versions.push_back(parsed->kind.schema_version);
        }
        return versions;
    }

    // A live database that an older build left at `version`, with one
    // student, keyed with this computer's stored key.
    void make_live_at(std::uint64_t version)
    {
        // This overwrites any key the test stored earlier, so a test that wants a different stored
        // value has to set it after calling make_live_at.
        keys_.items["database-key"] = kStoredKeyHex;
        TestDb db(live());
        testing::migrate_to(db, version);
        // Two rows are needed by the lossy migration tests: lossy_step_45 deletes 's2', which
        // gives 2 students before and 1 after. Version 0 has had no migration steps, so there is
        // no table to insert into.
        if (version > 0) db.exec("INSERT INTO students (id, name) VALUES ('s1', 'Ada'), ('s2', 'Grace')");
    }

    // Reads the version over a connection of its own, keyed by default like the stored key. An
    // empty schema_version table reads as 0, since MAX over no rows is NULL.
    std::int64_t version_of(const fs::path& path, std::uint8_t key_byte = testing::kTestKeyByte)
    {
        TestDb db(path, key_byte);
        return db.integer("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    }

    TempHome home_;
    // Outlives the keychain made in open(), and holds the items, the injected get and set errors
    // and the call counters the tests compare.
    platform::testing::MemoryKeychainStore keys_;
    std::function<SnapshotWriteOutcome(const fs::path&, const fs::path&, const SnapshotKind&)> snapshot_writer_;
    // Passed on even when unset, so the start-up open has to cope with an empty callback; most
    // tests here run it that way.
    std::function<void(StartupWork)> on_work_;
};

TEST_F(OpenDatabasesTest, FreshFolderCreatesBothDatabasesWithANewStoredKey)
{
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    ASSERT_EQ(keys_.items.count("database-key"), 1u);
    const std::string& hex = keys_.items["database-key"];
    // 64 digits are 32 bytes at two digits each, the length parse_hex_key insists on when the key
    // is read back at the next start.
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_EQ((*state)->live_path(), live());
    state->reset(); // close both connections

    KeyParseError error;
    auto key = parse_hex_key(hex, &error);
    ASSERT_TRUE(key);
    // One key must open both files: the demo database has no keychain entry of its own.
    for (const auto& path : {live(), demo()}) {
        auto conn = open_connection(path, OpenMode::ReadOnly, RawKey{*key});
        ASSERT_TRUE(conn.has_value()) << path << ": " << fmt_db_open_error(conn.error());
        // A failed query becomes -1 and so shows up as a version mismatch instead of passing
        // unnoticed. 57 is the newest schema version; adding a migration step means raising it
        // throughout these tests.
        EXPECT_EQ(query_int64(*conn, "SELECT COALESCE(MAX(version), 0) FROM schema_version").value_or(-1), 57);
    }
    EXPECT_TRUE(pre_migration_snapshots().empty()) << "a new database needs no pre-migration snapshot";
    EXPECT_FALSE(snapshot_state().migration_failure.has_value());
    EXPECT_FALSE(snapshot_state().unprotected_migration_version.has_value());
    EXPECT_TRUE(fs::is_directory(home_.data() / "snapshots"));
    // The key is only in the keychain: nothing beside the databases holds it.
    for (const auto& entry : fs::recursive_directory_iterator(home_.data()))
        if (entry.is_regular_file())
            EXPECT_EQ(testing::read_file(entry.path()).find(hex), std::string::npos) << entry.path();
}

TEST_F(OpenDatabasesTest, ZeroByteFileWithoutKeyCountsAsFresh)
{
    // A file without any bytes holds no records that a new key could lock out, so it may be
    // treated like a missing one. A file with content and no stored key must end in Locked
    // instead, as the failure cases show.
    testing::write_file(live(), "");
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    // Exactly one store call: the new key is made and saved once for both databases.
    EXPECT_EQ(keys_.set_calls, 1);
    EXPECT_GT(fs::file_size(live()), 0u);
}

// One way for the start to fail. prepare sets up the files and the keychain before open() runs,
// message_part is searched for inside the full user message, and keychain_read says whether the
// key may have been asked for by the time the start gave up.
struct FailureCase {
    const char* name;
    std::function<void(OpenDatabasesTest&, const fs::path& live, platform::testing::MemoryKeychainStore& keys)> prepare;
    StartupFailureKind kind;
    std::string message_part;
    bool keychain_read;
};

std::string plain_sqlite_file()
{
    // The header text has 15 characters and needs its NUL byte as the 16th. It is appended
    // separately because a string built from a literal stops at the first NUL. 16 + 4080 = 4096
    // bytes, a whole page of a common size.
    return std::string("SQLite format 3") + '\0' + std::string(4080, 'x');
}

class OpenDatabasesFailures : public OpenDatabasesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenDatabasesFailures, FailWithTheirKindAndLeaveTheFileAlone)
{
    const FailureCase& c = GetParam();
    // Has to run before the copies below are taken, so that they hold the state the failed start
    // found. The databases a case creates are closed when its lambda returns, before their bytes
    // are read.
    c.prepare(*this, live(), keys_);
    bool existed = fs::exists(live());
    std::string before = existed ? testing::read_file(live()) : "";
    // A copy, not a reference: it is compared with the keychain after the start, which proves that
    // no replacement key was stored over a malformed or missing one.
    auto stored_before = keys_.items;

    auto state = open();
    ASSERT_FALSE(state.has_value());
    const auto& cause = state.error().cause;
    EXPECT_EQ(cause.kind, c.kind) << app::startup_failure_kind_name(cause.kind);
    std::string message = app::startup_failure_message(cause);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    EXPECT_EQ(state.error().instance_lock_fd, -1);
    // For the plaintext file this must be false: its header alone is enough to refuse it, so the
    // user is not bothered with a keychain prompt first.
    EXPECT_EQ(keys_.get_calls > 0, c.keychain_read);
    EXPECT_EQ(keys_.items, stored_before) << "a failed start changed the keychain";
    if (existed) EXPECT_EQ(testing::read_file(live()), before) << "a failed start changed the live file";
    // The demo file may only be created once the live database has opened; otherwise a refused
    // start would leave a new file behind.
    EXPECT_FALSE(fs::exists(demo()));
}

const FailureCase kFailureCases[] = {
    {"PlaintextFileIsRefusedBeforeTheKeychain",
     [](auto&, const fs::path& live, auto&) { testing::write_file(live, plain_sqlite_file()); },
     StartupFailureKind::Unencrypted, "did not encrypt its records", false},
    {"EncryptedFileWithoutKeyIsLocked",
     [](auto&, const fs::path& live, auto&) { TestDb db(live); db.exec("CREATE TABLE t(x)"); },
     StartupFailureKind::Locked, "is not in this computer's keychain", true},
    {"KeyOfSixtyThreeDigits",
     [](auto&, const fs::path&, auto& keys) { keys.items["database-key"] = " " + std::string(63, 'a') + "\n"; },
     StartupFailureKind::KeyStore, "Details: stored database key is malformed: database key must be 64 hex characters", true},
    {"KeyWithANonHexPair",
     [](auto&, const fs::path&, auto& keys) { keys.items["database-key"] = std::string(62, 'a') + "g0"; },
     StartupFailureKind::KeyStore, "Details: stored database key is malformed: database key is not hex", true},
    {"KeychainReadFails",
     [](auto&, const fs::path&, auto& keys) { keys.get_error = "the keyring that holds Corvane's key is locked"; },
     StartupFailureKind::KeyStore, "Details: the keyring that holds Corvane's key is locked", true},
    {"KeychainStoreFailsOnAFreshStart",
     [](auto&, const fs::path&, auto& keys) { keys.set_error = "no default keyring"; },
     StartupFailureKind::KeyStore, "Details: could not store the database key: no default keyring", true},
    {"LiveFileUnderAnotherKeyIsOpenLiveAndNeverDeleted",
     [](auto&, const fs::path& live, auto& keys) {
         // The file is keyed with 0x13 while the keychain holds 0x77, so the key is well formed
         // but does not fit. Unlike the demo database, which is recreated in this situation, the
         // live file must stay byte for byte as it was.
         TestDb db(live, 0x13);
         db.exec("CREATE TABLE t(x)");
         keys.items["database-key"] = kStoredKeyHex;
     },
     StartupFailureKind::OpenLive, "The file may be damaged, or it may have been copied from a different computer", true},
};

// GoogleTest finds this by argument lookup. Without it a failing case would be shown as a dump of
// the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, OpenDatabasesFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenDatabasesTest, StoredKeyWithWhiteSpaceOpensTheExistingDatabase)
{
    make_live_at(57);
    // Set after make_live_at, which stores the unpadded key. The spaces and the newline have to be
    // trimmed before the 64-digit check, or these 67 characters would be refused as malformed.
    keys_.items["database-key"] = "  " + kStoredKeyHex + "\n";
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    // The padded entry is used as it is and not written back in a tidied form.
    EXPECT_EQ(keys_.set_calls, 0);
}

TEST_F(OpenDatabasesTest, CurrentVersionTakesNoSnapshot)
{
    make_live_at(57);
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    EXPECT_TRUE(pre_migration_snapshots().empty());
    // Equality with a default state covers all the compared fields at once: no failure, no alert
    // and no unprotected version is left behind by an ordinary start.
    EXPECT_EQ(snapshot_state(), SnapshotState{});
}

TEST_F(OpenDatabasesTest, OlderVersionIsSnapshottedVerifiedAndMigrated)
{
    make_live_at(30);
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    // The snapshot is named after the version it was taken from, 30, not after the version the
    // migration leads to.
    EXPECT_EQ(pre_migration_snapshots(), std::vector<std::int64_t>{30});
    EXPECT_FALSE(snapshot_state().unprotected_migration_version.has_value());
    EXPECT_FALSE(snapshot_state().migration_alert.has_value());
    state->reset();
    EXPECT_EQ(version_of(live()), 57);
    TestDb db(live());
    EXPECT_EQ(db.integer("SELECT count(*) FROM students"), 2);
}

// What the user is told while start-up works, and what has happened by then.
struct WorkSeen {
    StartupWork work;
    std::size_t snapshots; // pre-migration snapshots already written
    std::int64_t version;  // the live database's schema version at that moment
};

TEST_F(OpenDatabasesTest, UpdatingAnOlderDatabaseSaysWhatItIsDoingBeforeEachStage)
{
    make_live_at(30);
    std::vector<WorkSeen> seen;
    // The callback runs inside open(), so it looks at the live file over a second connection. That
    // works only while the start-up open holds no exclusive lock at the moment of a notice, and it
    // shows committed versions only.
    on_work_ = [&](StartupWork work) {
        TestDb peek(live());
        seen.push_back({work, pre_migration_snapshots().size(),
                        peek.integer("SELECT COALESCE(MAX(version), 0) FROM schema_version")});
    };
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    // Must stop the test when the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(seen.size(), 3u);
    // Told before the copy is saved, before the steps run, and before the check.
    EXPECT_EQ(seen[0].work, StartupWork::SavingCopy);
    EXPECT_EQ(seen[0].snapshots, 0u);
    EXPECT_EQ(seen[1].work, StartupWork::Updating);
    EXPECT_EQ(seen[1].snapshots, 1u);
    EXPECT_EQ(seen[1].version, 30);
    EXPECT_EQ(seen[2].work, StartupWork::Checking);
    // By the time of the check all steps from 31 to 57 are committed, so the check looks at the
    // finished schema.
    EXPECT_EQ(seen[2].version, 57);
    for (const auto& each : seen) EXPECT_FALSE(startup_work_text(each.work).empty());
}

// A new database (version 0, no file yet) and a current one have nothing to
// wait for.
class OpenDatabasesWithoutWork : public OpenDatabasesTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(OpenDatabasesWithoutWork, OpenWithoutAnyStartupWorkNotice)
{
    // For 0 the helper is skipped altogether, because it would store a key and create a file, and
    // the start would no longer be a fresh one.
    if (GetParam() > 0) make_live_at(GetParam());
    int told = 0;
    on_work_ = [&](StartupWork) { ++told; };
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    EXPECT_EQ(told, 0);
}
INSTANTIATE_TEST_SUITE_P(NewAndCurrent, OpenDatabasesWithoutWork, ::testing::Values(0u, 57u));

TEST_F(OpenDatabasesTest, UnverifiedSnapshotIsRecordedAsUnprotected)
{
    make_live_at(30);
    // A snapshot that was published but does not open is no protection.
    snapshot_writer_ = [](const fs::path&, const fs::path& folder, const SnapshotKind&) {
        // The outcome claims full success, yet the file is 8192 bytes of 'g' and cannot be opened.
        // The start therefore has to open the snapshot itself and may not rely on the reported
        // status.
        SnapshotWriteOutcome outcome;
        outcome.status = SnapshotWriteOutcome::Status::Durable;
        outcome.path = folder / "garbage.db";
        testing::write_file(outcome.path, std::string(8192, 'g'));
        return outcome;
    };
    ASSERT_TRUE(open().has_value());
    // The start goes on without a usable copy, but it records the version it migrated to, 57,
    // where a verified snapshot leaves this field empty.
    EXPECT_EQ(snapshot_state().unprotected_migration_version, 57);
}

TEST_F(OpenDatabasesTest, DemoMadeUnderAnotherKeyIsRecreatedEmpty)
{
    make_live_at(57);
    {
        // Keyed with 0x42, while the stored key is 0x77. The inner scope closes the file before
        // open() has to replace it.
        TestDb foreign(demo(), 0x42);
        foreign.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)");
    }
    // SQLite looks for a journal by the database's name, so one left from the old file could be
    // taken for the new file's own. It has to go together with the file.
    testing::write_file(fs::path(demo().string() + "-journal"), "stale");
    auto state = open();
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    EXPECT_FALSE(fs::exists(demo().string() + "-journal"));
    state->reset();
    // Opening with the default key byte also proves that the new demo file was made under the
    // stored key.
    TestDb db(demo());
    EXPECT_EQ(db.integer("SELECT COALESCE(MAX(version), 0) FROM schema_version"), 57);
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 't'"), 0);
}

TEST_F(OpenDatabasesTest, LeftoverRestoreCopiesAreRemovedAndLookAlikesKept)
{
    make_live_at(57);
    // These match exactly: the prefix, 16 lowercase hex digits, then nothing, -wal or -journal.
    // The last one has no main file beside it, so side files must be found on their own and not
    // only through their database.
    const std::vector<std::string> removed = {".corvane-restore-source-0123456789abcdef",
                                              ".corvane-restore-source-0123456789abcdef-wal",
                                              ".corvane-restore-source-fedcba9876543210-journal"};
    // Near misses, in order: 15 digits instead of 16, uppercase digits, an unknown suffix, and an
    // unrelated name. A looser pattern would delete files that a restore did not make.
    const std::vector<std::string> kept = {".corvane-restore-source-0123456789abcde",
                                           ".corvane-restore-source-0123456789ABCDEF",
                                           ".corvane-restore-source-0123456789abcdef-old", "notes.txt"};
    for (const auto& name : removed) testing::write_file(home_.data() / name, "x");
    for (const auto& name : kept) testing::write_file(home_.data() / name, "x");
    ASSERT_TRUE(open().has_value());
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(home_.data() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(home_.data() / name)) << name;
}

// Step tables built from the real steps with one step replaced.
std::vector<MigrationStep> g_steps;
// Never touches the database, so whatever is found in it afterwards comes from the steps before.
// The message text is compared word for word with the recorded failure.
std::expected<void, SqliteError> failing_step(sqlite3*)
{
    return std::unexpected(SqliteError{SQLITE_ERROR, SQLITE_ERROR, "no such column: injected"});
}
std::expected<void, SqliteError> lossy_step_45(sqlite3* db)
{
    // Index 44 is step 45, as the table starts with version 1. The real step runs first so that
    // steps 46 to 57 find the schema they expect and the missing student is the only difference.
    if (auto applied = migration_steps()[44].apply(db); !applied) return applied;
    sqlite3_exec(db, "DELETE FROM students WHERE id = 's2'", nullptr, nullptr, nullptr);
    return {};
}

// The steps stay in g_steps for as long as the opened state may run them.
std::span<const MigrationStep> kept_steps_with(std::uint64_t version, decltype(MigrationStep::apply) apply)
{
    // A second call replaces the vector and leaves earlier spans dangling, so a test may build
    // only one table while a state that uses it is open.
    g_steps = testing::steps_with(version, apply);
    return g_steps;
}

TEST_F(OpenDatabasesTest, FailedMigrationAfterAVerifiedSnapshotPointsToIt)
{
    make_live_at(40);
    auto state = open(kept_steps_with(45, failing_step));
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().cause.kind, StartupFailureKind::Migration);
    EXPECT_EQ(app::startup_failure_message(state.error().cause),
              "Your data is safe. A backup from before the update was saved to:\n" + (home_.data() / "snapshots").string() +
                  "\n\nPlease contact support before using the app again.");
    // Saved to disk although the start failed, with the step's own message behind a fixed prefix.
    EXPECT_EQ(snapshot_state().migration_failure, "Failed to run database migrations: no such column: injected");
    EXPECT_EQ(pre_migration_snapshots(), std::vector<std::int64_t>{40});
    // Steps 41 to 44 were committed one by one and stay; only step 45 is missing. The live file is
    // thus neither at the old version 40 nor at 57, which is why the message points to the
    // snapshot of version 40.
    EXPECT_EQ(version_of(live()), 44);
}

TEST_F(OpenDatabasesTest, FailedMigrationWithoutSnapshotSaysNothingWasChanged)
{
    make_live_at(40);
    snapshot_writer_ = [](const fs::path&, const fs::path&, const SnapshotKind&) {
        SnapshotWriteOutcome outcome;
        // Only the error is filled in; status and path keep their defaults, which must not count
        // as a saved snapshot. The message may then not promise a backup, unlike in the test
        // above.
        outcome.error = "No space left on device (os error 28)";
        return outcome;
    };
    auto state = open(kept_steps_with(45, failing_step));
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(app::startup_failure_message(state.error().cause)
                    .starts_with("The update could not be completed, and no pre-update backup was saved."));
}

TEST_F(OpenDatabasesTest, LossyMigrationPublishesAnAlertAndStartsAnyway)
{
    make_live_at(40);
    auto state = open(kept_steps_with(45, lossy_step_45));
    ASSERT_TRUE(state.has_value()) << app::startup_failure_message(state.error().cause);
    auto saved = snapshot_state();
    // An assertion, because the optional is dereferenced on the next line.
    ASSERT_TRUE(saved.migration_alert.has_value());
    const auto& alert = *saved.migration_alert;
    EXPECT_EQ(alert.affected_table, "students");
    EXPECT_EQ(alert.affected_invariant, "MissingIdentity");
    EXPECT_EQ(alert.from_version, 40);
    // The loss happened in step 45, but the alert covers the whole run from 40 to 57: the counts
    // are compared before the first step and after the last.
    EXPECT_EQ(alert.to_version, 57);
    EXPECT_EQ(alert.app_latest_migration, 57);
    EXPECT_EQ(alert.students_before, 2);
    EXPECT_EQ(alert.students_after, 1);
    // The real clock is used, so only a lower bound can be checked; a time left at zero would fail
    // it.
    EXPECT_GT(alert.at_unix, 1700000000u);
}

TEST_F(OpenDatabasesTest, LossWhoseAlertCannotBeSavedStopsTheStart)
{
    make_live_at(40);
    // A folder where the state file belongs: every save of the state fails.
    fs::create_directories(home_.data() / "snapshot-state.json" / "in-the-way");
    // Same data and same steps as in the test above, which starts. The only difference is that the
    // alert cannot be saved, and a loss nobody would be told about must stop the start.
    auto state = open(kept_steps_with(45, lossy_step_45));
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().cause.kind, StartupFailureKind::AlertPublication);
    EXPECT_TRUE(app::startup_failure_message(state.error().cause)
                    .starts_with("Corvane cannot start safely because the migration data-loss alert was not durably "
                                 "published. Confirmed migration data loss was detected, but its safety alert could not be "
                                 "durably published: "))
        << app::startup_failure_message(state.error().cause);
}

} // namespace
} // namespace corvane::db
