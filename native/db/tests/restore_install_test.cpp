// Installing a restore into a running DbState with real SQLCipher files on
// disk: the live database ends as the backup (also one saved under a
// passphrase), a pre-restore snapshot keeps what it replaced, the windows are
// told, and every refusal leaves the live database as it was with a usable
// connection.
#include <gtest/gtest.h>

#include <mutex>

#include "base/event_sink.h"
#include "db/backup_commands.h"
#include "db/restore_install.h"
#include "db/restore_preview.h"
#include "db/snapshot_files.h"
#include "db/snapshot_state.h"
#include "db/tests/open_state_support.h"
#include "exports/raw_data.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using commands::Json;

using testing::kPassphrase;

// Stands in for the application's event sink and keeps each event's name and payload in arrival
// order. The restore tests read the size of this list: one entry after a successful restore, none
// after a refusal.
class RecordingEvents final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(std::string(event), payload);
    }
    // Returns a copy made under the lock, so a caller can index it without holding the mutex. An
    // event emitted later does not appear in a copy already taken.
    std::vector<std::pair<std::string, Json>> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> seen_;
};

// The fixture makes the student count tell which database is live. The backup is taken with Ann
// and Bo, then Cy is added, so 3 means the live file is untouched and 2 means the backup was
// installed. Changing the rows in SetUp changes the numbers expected throughout the tests below.
class RestoreInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        // Shared ownership is needed because the dispatcher test hands this same state to its
        // command harness while the fixture goes on querying it.
        state_ = std::shared_ptr<DbState>(std::move(state));
        exec("INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');");
        fs::create_directories(out_);
        ASSERT_TRUE(create_snapshot_now(*state_, home_.data()).has_value());
        // The name is kept because tests use it twice: to restore this snapshot by name, and to
        // tell it apart from a second manual snapshot taken later.
        manual_ = snapshot_named("manual-");
        fs::copy_file(home_.data() / "snapshots" / manual_, keyed_);
        exec("INSERT INTO students (id, name) VALUES ('s3', 'Cy');"); // after the backup
    }
    // The pending restore is held outside the fixture, so a test that stops early at an ASSERT
    // would otherwise leave its token and staged file to the next test.
    void TearDown() override { clear_pending_restore(); }

    void exec(const std::string& sql) { testing::run_on_live(*state_, sql); }
    // Counts through the state's own lock and connection, so a right answer also shows that the
    // running DbState is still usable. Failure gives -1, which no test expects. The lock is
    // released on return, before the next restore call needs the database.
    std::int64_t live_students()
    {
        auto held = lock_selected_database(*state_, false);
        EXPECT_TRUE(held) << (held ? "" : held.error().text);
        if (!held) return -1;
        return query_int64(**held, "SELECT count(*) FROM students").value_or(-1);
    }
    // Returns the first match in directory order, which is unspecified, so the prefix should fit
    // one snapshot only. The extension test skips side files: "x.db-wal" has the extension
    // ".db-wal". An empty string means that nothing matched.
    std::string snapshot_named(const std::string& prefix)
    {
        for (const auto& entry : fs::directory_iterator(home_.data() / "snapshots"))
            if (entry.path().filename().string().starts_with(prefix) && entry.path().extension() == ".db")
                return entry.path().filename();
        return "";
    }
    // Both outcomes that leave a restore pending carry a token: a readable backup has it in the
    // preview, a passphrase backup in the refusal. Any other kind of refusal fails the test here
    // rather than at the later confirm.
    std::string preview_token(const fs::path& source)
    {
        auto preview = preview_restore_source(state_->live_path(), source);
        if (preview) return preview->token;
        EXPECT_EQ(preview.error().kind, RestoreRefusal::Kind::PassphraseRequired);
        return preview.error().token;
    }
    // Lists what a restore leaves in the data folder, by the staged source's prefix and the
    // ".restoring" part of a name. The tests expect an empty list after a success as well as after
    // a refusal.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home_.data())) {
            std::string name = entry.path().filename();
            if (name.starts_with(".corvane-restore-source-") || name.find(".restoring") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    // Declaration order matters: out_ and keyed_ are built from home_, so it must be initialised
    // first. Members are destroyed in reverse, so state_ lets go of the database before keys_ and
    // home_ go away.
    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    RecordingEvents events_;
    fs::path out_ = home_.root() / "Backups";
    fs::path keyed_ = out_ / "keyed.db";
    std::string manual_;
};

// The count goes 3, 2, 3: Ann, Bo and Cy before the restore, Ann and Bo after it, then Di added at
// the end. The last 3 therefore proves that the restored database takes writes, not that the old
// one came back.
TEST_F(RestoreInstall, AConfirmedRestoreReplacesTheLiveDatabaseAndKeepsWhatItReplaced)
{
    EXPECT_EQ(live_students(), 3);
    std::string token = preview_token(keyed_);
    auto confirmed = confirm_restore(*state_, home_.data(), token, events_);
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
    EXPECT_EQ(live_students(), 2);
    auto seen = events_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "db-restored");
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list. The same form is used in the refusal test.
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    // The pre-restore snapshot holds the three students it replaced.
    std::string pre = snapshot_named("prerestore-");
    // This must stop the test, because an empty name would make the path below the snapshots
    // folder itself.
    ASSERT_FALSE(pre.empty());
    auto summary = validate_backup_file(home_.data() / "snapshots" / pre);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->students, 3);
    // The token is used up; the database keeps working.
    EXPECT_EQ(confirm_restore(*state_, home_.data(), token, events_).error(), "Restore preview is no longer pending.");
    exec("INSERT INTO students (id, name) VALUES ('s9', 'Di');");
    EXPECT_EQ(live_students(), 3);
}

TEST_F(RestoreInstall, APassphraseBackupIsReencryptedWithThisComputersKey)
{
    fs::path backup = out_ / "passphrase.db";
    ASSERT_TRUE(write_passphrase_copy(keyed_, home_.data(), backup, SecretText(kPassphrase)).has_value());
    // A refused confirm also uses up the token, so the test needs a second preview before it can
    // unlock and confirm. Reusing the first token would fail for another reason than the
    // passphrase.
    std::string token = preview_token(backup);
    // Still without its passphrase: refused, and the token is gone.
    EXPECT_EQ(confirm_restore(*state_, home_.data(), token, events_).error(),
              "This backup still needs its passphrase before it can be restored.");
    EXPECT_EQ(live_students(), 3);

    token = preview_token(backup);
    ASSERT_TRUE(unlock_pending_restore_with_passphrase(token, SecretText(kPassphrase)).has_value());
    auto confirmed = confirm_restore(*state_, home_.data(), token, events_);
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
    EXPECT_EQ(live_students(), 2);
    // The installed file opens with this computer's key alone.
    auto reader = open_connection(state_->live_path(), OpenMode::ReadOnly);
    ASSERT_TRUE(reader);
    EXPECT_EQ(query_int64(*reader, "SELECT count(*) FROM students"), 2);
}

// Each case prepares one obstacle, returns a token for a pending restore and names the start of
// the expected error. The checks after it are shared, so a new case must also leave three
// students, no event, no working file and no pre-restore snapshot.
TEST_F(RestoreInstall, RefusalsLeaveTheLiveDatabaseAsItWasAndUsable)
{
    struct Case {
        const char* name;
        std::function<std::string()> arrange; // returns the token to confirm
        std::string starts;
    };
    fs::path passphrase_backup = out_ / "passphrase.db";
    ASSERT_TRUE(write_passphrase_copy(keyed_, home_.data(), passphrase_backup, SecretText(kPassphrase)).has_value());
    const fs::path journal = path_with_suffix(restore_candidate_path(state_->live_path()), "-journal");
    const Case cases[] = {
        {"the staged copy rewritten after the preview",
         [&] {
             std::string token = preview_token(keyed_);
             for (const auto& entry : fs::directory_iterator(home_.data()))
                 if (entry.path().filename().string().starts_with(".corvane-restore-source-")) {
                     // Opening for both reading and writing keeps the file from being truncated.
                     // One byte at offset 200 changes while length and inode stay as they were, so
                     // only a comparison of the contents can notice it.
                     std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
                     file.seekp(200);
                     file.put('X');
                 }
             return token;
         },
         "The staged restore source contents changed after preview."},
        {"a leftover candidate journal that cannot be removed",
         [&] {
             // A folder with something in it stands where the journal would be. Removing a single
             // path fails on a folder that is not empty, which gives the error without touching
             // permissions.
             fs::create_directories(journal / "in-the-way");
             return preview_token(keyed_);
         },
         "Could not remove the leftover file " + journal.string() + " from an earlier restore."},
        {"no key to re-encrypt a passphrase backup",
         [&] {
             std::string token = preview_token(passphrase_backup);
             EXPECT_TRUE(unlock_pending_restore_with_passphrase(token, SecretText(kPassphrase)).has_value());
             // The key is dropped only after the unlock has succeeded, so the confirm gets past
             // the passphrase check and fails for want of this computer's key.
             clear_cached_database_key();
             return token;
         },
         "No database key is available to re-encrypt the restore candidate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved before arrange runs, because one case clears the cached key. It is put back before
        // the checks, so neither they nor a later case runs without it.
        auto key = cached_database_key();
        std::string token = c.arrange();
        auto result = confirm_restore(*state_, home_.data(), token, events_);
        if (key) set_cached_database_key(*key);
        fs::remove_all(journal);
        ASSERT_FALSE(result.has_value());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the message may vary.
        EXPECT_EQ(result.error().rfind(c.starts, 0), 0u) << result.error();
        EXPECT_EQ(live_students(), 3);
        EXPECT_TRUE(events_.seen().empty());
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        EXPECT_TRUE(snapshot_named("prerestore-").empty());
    }
}

TEST_F(RestoreInstall, ABackupWithADanglingForeignKeyIsStoppedAfterItsMigration)
{
    // SQLite checks the reference to 'no-such-group' only while enforcement is on, so it is
    // switched off for this one row and on again for the rest of the test.
    exec("PRAGMA foreign_keys = OFF; INSERT INTO students (id, name, group_id) VALUES ('s4', 'Ed', 'no-such-group');"
         "PRAGMA foreign_keys = ON;");
    fs::path dangling = out_ / "dangling.db";
    {
        auto snapshot = create_snapshot_now(*state_, home_.data());
        ASSERT_TRUE(snapshot.has_value());
    }
    std::string newest;
    for (const auto& entry : fs::directory_iterator(home_.data() / "snapshots")) {
        std::string name = entry.path().filename();
        // Two manual snapshots exist now. The one from SetUp has no dangling row, so it is left
        // out by name.
        if (name.starts_with("manual-") && name.ends_with(".db") && name != manual_) newest = name;
    }
    ASSERT_FALSE(newest.empty());
    fs::copy_file(home_.data() / "snapshots" / newest, dangling);
    auto preview = preview_restore_source(state_->live_path(), dangling);
    // The preview accepts this backup; the violation comes to light only in the confirm, which
    // checks the candidate after migrating it.
    ASSERT_TRUE(preview.has_value()) << restore_preview_error(preview.error()).dump();
    auto result = confirm_restore(*state_, home_.data(), preview->token, events_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "This backup has foreign-key violations after migration, so the restore was stopped. Your current "
                              "database has NOT been changed.");
    EXPECT_EQ(live_students(), 4);
}

// The two alerts differ only in app_latest_migration: with 57 the snapshot is refused, with 56 the
// same snapshot is restored. The successful restore also clears the stored alert. One event at the
// end covers all three attempts, so the two refusals sent none.
TEST_F(RestoreInstall, AManagedSnapshotIsRestoredByNameUnlessAMigrationAlertForbidsIt)
{
    EXPECT_EQ(restore_managed_snapshot(*state_, home_.data(), "../x.db", events_).error(), "Invalid snapshot name.");

    MigrationAlert alert;
    alert.from_version = 1;
    alert.to_version = 9999;
    alert.app_latest_migration = 57;
    ASSERT_TRUE(change_snapshot_state(home_.data(), [&](SnapshotState& s) { s.migration_alert = alert; }).has_value());
    auto refused = restore_managed_snapshot(*state_, home_.data(), manual_, events_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().rfind("This backup is from before a data upgrade that lost records.", 0), 0u) << refused.error();
    EXPECT_EQ(live_students(), 3);

    alert.app_latest_migration = 56;
    ASSERT_TRUE(change_snapshot_state(home_.data(), [&](SnapshotState& s) { s.migration_alert = alert; }).has_value());
    auto restored = restore_managed_snapshot(*state_, home_.data(), manual_, events_);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(live_students(), 2);
    EXPECT_FALSE(load_snapshot_state(home_.data()).migration_alert);
    EXPECT_EQ(events_.seen().size(), 1u);
}

TEST_F(RestoreInstall, TheCommandsAnswerThroughTheDispatcher)
{
    testing::CommandHarness harness;
    harness.states.manage(state_);
    auto opened = std::make_shared<exports::OpenedFiles>();
    // The command takes only paths that were admitted as opened files, so the backup has to be
    // registered before the call.
    exports::admit_opened_paths(*opened, Json(keyed_.string()));
    harness.states.manage(opened);
    auto preview = harness.call("restore_database", Json{{"path", keyed_.string()}});
    ASSERT_TRUE(preview.ok) << preview.value.dump();
    auto confirmed = harness.call("confirm_restore", Json{{"token", preview.value["token"]}});
    EXPECT_TRUE(confirmed.ok) << confirmed.value.dump();
    EXPECT_EQ(live_students(), 2);
    auto managed = harness.call("restore_managed_snapshot", Json{{"fileName", "notes.db"}});
    EXPECT_EQ(managed.value, Json("Not a managed snapshot."));
}

TEST(RestoreFailureRecord, SaysNothingWasChanged)
{
    EXPECT_EQ(restore_failure_live_untouched("The backup is damaged.", true),
              (Json{{"outcome", "liveUntouched"}, {"message", "Nothing was changed. The backup is damaged."},
                    {"restoreMayHelp", true}, {"startup", nullptr}}));
}

} // namespace
} // namespace corvane::db
