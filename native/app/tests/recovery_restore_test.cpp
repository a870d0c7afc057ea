// The recovery window's restore end to end below the shell: a start that
// failed on real SQLCipher files in a temporary data folder, the recovery
// commands called through the real dispatcher from the "recovery" window,
// and the data folder, keychain and process state afterwards. The shell's
// part (the main window, closing the recovery window) is stood in for by
// hooks that record what they were asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "app/all_commands.h"
#include "app/data_setup.h"
#include "app/exit_requests.h"
#include "app/tests/log_capture.h"
#include "app/recovery_restore.h"
#include "app/recovery_state.h"
#include "commands/dispatcher.h"
#include "db/backup_commands.h"
#include "base/key_material.h"
#include "db/recovery_copy.h"
#include "db/restore_preview.h"
#include "db/tests/db_test_support.h"
#include "db/tests/open_state_support.h"
#include "platform/tests/keychain_double.h"
#include "exports/raw_data.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// SetUp writes the passphrase copy with this text and previewed() unlocks with it, so both sides
// must use the same constant.
const std::string kPassphrase = "correct horse battery";
// Compared word for word with the commands' replies, as is kOpenText below: a changed wording in
// the commands has to be changed here too.
constexpr const char* kGuardText = "Recovery commands are only available to the recovery window.";
constexpr const char* kOpenText = "Corvane is already running with a database open.";

// The test keychain, which can do one more thing right after a key is stored.
class SteppingKeychain final : public platform::KeychainOps {
public:
    // Works on the same store and the same entry name as the keychain in options(), so what the
    // restore writes shows up in the fixture's keys_. An empty after_set is allowed and does
    // nothing.
    SteppingKeychain(platform::testing::MemoryKeychainStore& store, std::function<void()> after_set)
        : inner_(store, "database-key"), after_set_(std::move(after_set))
    {
    }
    // The callback gives a test a precise moment between the storing of the new key and the steps
    // that follow it, which could not be hit from outside.
    std::expected<void, std::string> set_password(std::string_view secret) override
    {
        // The key has to be in the store before the callback runs. The result is kept and returned
        // unchanged, and the callback runs whether or not the store succeeded.
        auto stored = inner_.set_password(secret);
        // Calling an empty std::function throws std::bad_function_call, and the tests that set no
        // callback pass an empty one.
        if (after_set_) after_set_();
        return stored;
    }
    std::expected<std::optional<db::SecretText>, std::string> get_password() override { return inner_.get_password(); }
    std::expected<void, std::string> delete_password() override { return inner_.delete_password(); }

private:
    platform::testing::MemoryKeychain inner_;
    // A copy taken at construction: a later change to the fixture's after_key_stored_ reaches only
    // keychains built after it.
    std::function<void()> after_set_;
};

// Notes the status instead of ending the process, so the test goes on and can check what was
// asked. The mutex is there because the request may come from a thread other than the test's.
class RecordingExits final : public ExitRequests {
public:
    void request_exit(int status) override
    {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    std::vector<int> statuses()
    {
        // The copy is made while the lock is held, so the caller can read it without one.
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    std::mutex mutex_;
    std::vector<int> statuses_;
};


// Sorted, because directory_iterator promises no order and the tests compare whole lists. A folder
// that does not exist gives an empty list through the error code, so an empty result alone does
// not prove that the folder is there.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The reply of a failed confirmation that leaves no start-up failure.
Json failure_record(const std::string& outcome, const std::string& message, bool restore_may_help)
{
    // Tests compare the whole object with this, so an extra or missing field in the reply fails
    // them as well as a wrong value.
    return Json{{"outcome", outcome}, {"message", message}, {"restoreMayHelp", restore_may_help}, {"startup", nullptr}};
}

// SetUp leaves a closed, healthy data folder. A test then calls start_damaged() or start_locked(),
// which spoil it, run the real start and register the hooks; after that it takes a token from
// previewed() and hands it to confirm().
class RecoveryRestore : public ::testing::Test {
protected:
    // A live database with three students, and two backups taken when it
    // held two: a snapshot under this computer's key and a passphrase copy.
    void SetUp() override
    {
        {
            // The inner block closes this database at its end, so the start under test opens the
            // folder afresh and start_damaged() does not write under an open connection.
            auto state = db::testing::open_test_state(home_.data(), keys_);
            ASSERT_TRUE(state);
            db::testing::run_on_live(*state, "INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');");
            // Taken between the two inserts: the backup holds s1 and s2, the live file later s1 to
            // s3. A count of 2 after a restore therefore means the backup is in place, and 3 would
            // mean the old records are.
            ASSERT_TRUE(db::create_snapshot_now(*state, home_.data()).has_value());
            // The snapshot's name carries a part not known here, so it is found by its prefix and
            // extension. The extension check passes over companion files that share the prefix.
            for (const auto& entry : fs::directory_iterator(home_.data() / "snapshots"))
                if (entry.path().filename().string().starts_with("manual-") && entry.path().extension() == ".db")
                    manual_ = entry.path();
            ASSERT_FALSE(manual_.empty());
            fs::create_directories(backups_);
            // A copy outside the data folder, still under this computer's key. The original stays
            // among the snapshots, where the set-aside of that folder can be observed.
            fs::copy_file(manual_, keyed_);
            auto written = db::write_passphrase_copy(keyed_, home_.data(), passphrase_backup_, db::SecretText(kPassphrase));
            ASSERT_TRUE(written.has_value()) << written.error();
            // Only the live file gets the third student; both backups are already written.
            db::testing::run_on_live(*state, "INSERT INTO students (id, name) VALUES ('s3', 'Cy');");
        }
        // The cache belongs to the process, not to the closed database. start_locked() empties
        // only the keychain, so a key left here would still be known to the process.
        db::clear_cached_database_key();
        harness_.states.manage<ExitRequests>(exits_);
        // The files the recovery page's open panel handed out.
        auto opened = std::make_shared<exports::OpenedFiles>();
        // Only these two paths are admitted. manual_ is left out on purpose: it is the valid
        // backup that the panel did not hand out.
        exports::admit_opened_paths(*opened, Json::array({keyed_.string(), passphrase_backup_.string()}));
        harness_.states.manage(opened);
    }
    void TearDown() override
    {
        // If a test stops early while a restore is held in start_after_open, this lets it run on.
        // A promise can be set only once, so a test that releases the window itself must put a new
        // promise here.
        release_window_.set_value();
        // The pending preview and the cached key are reached through free functions and outlive
        // the fixture, so without these two calls they would leak into the next test.
        db::clear_pending_restore();
        db::clear_cached_database_key();
    }

    // One try with no interval keeps a test from waiting for the instance lock. The steps are a
    // span and are not owned, so the table behind it must outlive the options.
    DataSetupOptions options(std::span<const db::MigrationStep> steps = db::migration_steps())
    {
        DataSetupOptions o;
        o.data_dir = home_.data();
        o.keychain = std::make_shared<platform::testing::MemoryKeychain>(keys_, "database-key");
        o.lock_tries = 1;
        o.lock_interval = std::chrono::milliseconds(0);
        o.steps = steps;
        return o;
    }

    // Starts as the application does; the start must fail.
    RecoveryState& start_failing(StartupFailureKind expected)
    {
        // The start reports failure by returning kRecoveryWindow and leaving a RecoveryState among
        // the managed states. The kind is checked too, so that a test does not go on with a start
        // that failed for another reason.
        EXPECT_EQ(set_up_data(harness_.states, harness_.context, options()), kRecoveryWindow);
        auto recovery = harness_.states.try_get<RecoveryState>();
        EXPECT_TRUE(recovery);
        EXPECT_EQ(recovery->failure().kind, expected);
        // Registered only after the failed start, and before the test sends its first command. The
        // reference returned next refers to the object held by the managed states, so tests can
        // watch its flags change.
        register_hooks();
        return *recovery;
    }

    // The live file's first page overwritten: SQLite calls it "file is not a
    // database", and a restore may help.
    RecoveryState& start_damaged()
    {
        // Opening with in and out together keeps the existing content. With out alone the file
        // would be cut to nothing and would no longer be a damaged database with its later pages
        // intact.
        std::fstream live(home_.data() / "corvane.db", std::ios::in | std::ios::out | std::ios::binary);
        live.write(std::string(4096, 'x').data(), 4096);
        // Closing flushes the bytes, which must be on disk before the start reads the file.
        live.close();
        return start_failing(StartupFailureKind::OpenLive);
    }

    // The key of the records gone from the keychain.
    RecoveryState& start_locked()
    {
        // Only the stored items go; the count of set calls stays. Tests that count key writes must
        // therefore include the one made in SetUp.
        keys_.items.clear();
        return start_failing(StartupFailureKind::Locked);
    }

    // Must not run before the fixture is set up, as the hooks hold a pointer to it and read its
    // members when called, not now. A test can thus change window_error_ or hold_window_ after the
    // start.
    void register_hooks(std::span<const db::MigrationStep> steps = db::migration_steps())
    {
        auto hooks = std::make_shared<RecoveryRestoreHooks>();
        // A new keychain is built on each call and copies after_key_stored_ at that moment, so a
        // test may set the callback after the start but must do so before it confirms.
        hooks->keychain = [this] { return std::make_unique<SteppingKeychain>(keys_, after_key_stored_); };
        hooks->steps = steps;
        hooks->start_after_open = [this](std::unique_ptr<db::DbState> db) -> std::expected<void, std::string> {
            // With the hold on, the restore stops here until the test releases it: first it
            // signals that it has arrived, then it waits. By this point the backup is installed
            // and opened.
            if (hold_window_) {
                window_reached_.set_value();
                window_released_.wait();
            }
            // The database is handed over before window_error_ is looked at, so a window that
            // fails leaves an open database behind, as in the message "installed and opened". If
            // one is already managed, the new one is closed when the hook returns.
            if (!harness_.states.try_get<db::DbState>()) harness_.states.manage(std::shared_ptr<db::DbState>(std::move(db)));
            // Counts attempts, including those that go on to return window_error_. A zero
            // therefore shows that the restore did not get as far as the window.
            ++windows_opened_;
            if (window_error_) return std::unexpected(*window_error_);
            return {};
        };
        hooks->close_recovery_window = [this] { ++recovery_closes_; };
        // The first registration wins: a second call with other steps would change nothing. A test
        // that needs other steps changes the managed object instead.
        if (!harness_.states.try_get<RecoveryRestoreHooks>()) harness_.states.manage(hooks);
    }

    // The calls come from the recovery window unless a test names another, since the commands
    // refuse other windows.
    commands::CallOutcome call(const std::string& name, Json arguments = Json::object(), const std::string& window = "recovery")
    {
        return harness_.call(name, std::move(arguments), window);
    }
    // The token of a preview from the recovery window (a passphrase backup
    // is unlocked first).
    std::string previewed(const fs::path& backup)
    {
        // A backup under the computer's key answers ok with a token. A passphrase backup answers
        // as a failure of kind passphraseRequired that carries a token as well, and goes on to the
        // unlock.
        auto preview = call("startup_preview_restore", {{"path", backup.string()}});
        if (preview.ok) return preview.value["token"];
        EXPECT_EQ(preview.value["kind"], "passphraseRequired") << preview.value.dump();
        // value() with a default gives an empty token where the field is missing, so the test
        // fails on its expectations rather than on a JSON exception.
        std::string token = preview.value.value("token", "");
        auto unlocked = call("startup_unlock_restore", {{"token", token}, {"passphrase", kPassphrase}});
        EXPECT_TRUE(unlocked.ok) << unlocked.value.dump();
        // Unlocking keeps the token, so the page can confirm with the one it got from the preview.
        EXPECT_EQ(unlocked.value["token"], token);
        return token;
    }
    commands::CallOutcome confirm(const std::string& token) { return call("startup_confirm_restore", {{"token", token}}); }

    // Reads the file through a connection of its own, independent of the managed DbState. A failed
    // open or query gives -1, which cannot be mistaken for a count, not even that of an empty
    // table.
    std::int64_t students_in(const fs::path& path)
    {
        auto conn = db::open_connection(path, db::OpenMode::ReadOnly);
        if (!conn) return -1;
        return db::query_int64(*conn, "SELECT count(*) FROM students").value_or(-1);
    }
    // Goes through the managed DbState, so a right count also shows that the application itself
    // has the restored database open. It gives -1 where none is managed or the lock fails.
    std::int64_t live_students()
    {
        auto state = harness_.states.try_get<db::DbState>();
        if (!state) return -1;
        auto held = db::lock_selected_database(*state, false);
        if (!held) return -1;
        return db::query_int64(**held, "SELECT count(*) FROM students").value_or(-1);
    }
    // Finished copies only: a copy still being built has a name that starts with ".staging-". No
    // recovery folder at all gives an empty list.
    std::vector<fs::path> copies_aside()
    {
        std::vector<fs::path> found;
        for (const auto& name : names_in(home_.data() / "recovery"))
            if (name.starts_with("damaged-")) found.push_back(home_.data() / "recovery" / name);
        return found;
    }
    // Files a restore must never leave behind: staged sources, candidates
    // and copy-aside staging folders.
    std::vector<std::string> leftovers()
    {
        // Looks in the two places where a restore works, the data folder and its recovery folder.
        // The "recovery/" prefix tells them apart in a failure message.
        std::vector<std::string> found;
        for (const auto& name : names_in(home_.data()))
            if (name.starts_with(".corvane-restore-source-") || name.find(".restoring") != std::string::npos) found.push_back(name);
        for (const auto& name : names_in(home_.data() / "recovery"))
            if (name.starts_with(".staging-")) found.push_back("recovery/" + name);
        return found;
    }

    // Declared before the harness and so destroyed after it: the managed states, with any open
    // database, go before the folder their files are in.
    db::testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    db::testing::CommandHarness harness_;
    std::shared_ptr<RecordingExits> exits_ = std::make_shared<RecordingExits>();
    fs::path backups_ = home_.root() / "Backups";
    fs::path keyed_ = backups_ / "keyed.db";
    fs::path passphrase_backup_ = backups_ / "passphrase.db";
    fs::path manual_;
    // Atomic, because the hooks can run on a thread other than the one that reads the counts, as
    // ASecondConfirmationWhileOneRunsIsRefused shows.
    std::atomic<int> windows_opened_{0};
    std::atomic<int> recovery_closes_{0};
    std::optional<std::string> window_error_;
    std::function<void()> after_key_stored_;
    bool hold_window_ = false;
    std::promise<void> window_reached_;
    std::promise<void> release_window_;
    // Tied to the first promise's state. Replacing release_window_ later does not reset it, so a
    // window once released stays released.
    std::shared_future<void> window_released_ = release_window_.get_future().share();
};

TEST_F(RecoveryRestore, OnlyAFileTheOpenPanelHandedOutIsPreviewed)
{
    // manual_ is a good backup under the right key, so the refusal can only come from the path not
    // having been admitted.
    start_damaged();
    // The snapshot itself, named by the page without the panel.
    auto refused = call("startup_preview_restore", {{"path", manual_.string()}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json({{"kind", "other"}, {"message", db::kRestoreSourceNotChosenText}}));
    EXPECT_FALSE(db::restore_pending());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(RecoveryRestore, ADamagedDatabaseIsSetAsideAndTheBackupOpensInTheSameProcess)
{
    RecoveryState& recovery = start_damaged();
    EXPECT_TRUE(recovery.restore_may_help.load());
    // Read before the restore, which replaces the file; it is what the copy aside is compared
    // with.
    const std::string damaged = db::testing::read_file(home_.data() / "corvane.db");

    std::string token = previewed(keyed_);
    auto confirmed = confirm(token);
    ASSERT_TRUE(confirmed.ok) << confirmed.value.dump();
    // Success has no content: the reply is null, and the change shows in the managed states and
    // the hooks.
    EXPECT_EQ(confirmed.value, nullptr);

    // The backup is the live database now, open through DbState.
    EXPECT_EQ(live_students(), 2);
    EXPECT_EQ(windows_opened_.load(), 1);
    EXPECT_EQ(recovery_closes_.load(), 1);
    EXPECT_FALSE(recovery.restore_in_progress.load());
    // The damaged file was copied aside, byte for byte.
    auto aside = copies_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(db::testing::read_file(aside[0] / "corvane.db"), damaged);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    // No exit was requested, so the restore finished in the running process.
    EXPECT_TRUE(exits_->statuses().empty());

    // From now on the recovery commands refuse to work.
    EXPECT_EQ(call("startup_failure").value, kOpenText);
    // The reply shapes differ: startup_failure fails with the bare text, preview and unlock with
    // an object that has a message, and confirm with the full failure record.
    EXPECT_EQ(call("startup_preview_restore", {{"path", keyed_.string()}}).value["message"], kOpenText);
    EXPECT_EQ(call("startup_unlock_restore", {{"token", token}, {"passphrase", kPassphrase}}).value["message"], kOpenText);
    auto again = confirm(token);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value["outcome"], "liveUntouched");
    EXPECT_EQ(again.value["message"], std::string("Nothing was changed. ") + kOpenText);
}

TEST_F(RecoveryRestore, ALockedStartRestoresAPassphraseBackupUnderANewKeyAndSetsTheOldSnapshotsAside)
{
    // Has to be read first, as start_locked() removes it from the store.
    const std::string old_key = keys_.items.at("database-key");
    start_locked();
    std::string token = previewed(passphrase_backup_);
    auto confirmed = confirm(token);
    ASSERT_TRUE(confirmed.ok) << confirmed.value.dump();

    // A new key in the keychain, and the live database opens with it.
    ASSERT_TRUE(keys_.items.contains("database-key"));
    const std::string new_key = keys_.items.at("database-key");
    // The key is kept as hexadecimal text, two characters a byte, so 64 characters are 32 bytes.
    EXPECT_EQ(new_key.size(), 64u);
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(live_students(), 2);
    EXPECT_EQ(students_in(home_.data() / "corvane.db"), 2);
    // The snapshots made with the lost key sit in the copy aside; an empty
    // snapshots folder stands in their place.
    auto aside = copies_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::exists(aside[0] / "corvane.db"));
    auto moved = names_in(aside[0] / "snapshots");
    // Finding the snapshot by name in the copy shows that the folder was moved with its content,
    // not merely recreated.
    EXPECT_NE(std::find(moved.begin(), moved.end(), manual_.filename().string()), moved.end());
    // Checked apart from the emptiness below, because names_in() gives an empty list for a missing
    // folder too.
    EXPECT_TRUE(fs::is_directory(home_.data() / "snapshots"));
    EXPECT_TRUE(names_in(home_.data() / "snapshots").empty());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(RecoveryRestore, ALockedStartWithoutASnapshotsFolderHasNothingMoreToSetAside)
{
    start_locked();
    fs::remove_all(home_.data() / "snapshots");
    std::string token = previewed(passphrase_backup_);
    // Capturing starts just before the confirmation, so the text searched below was logged by it
    // and not by the start.
    corvane::testing::LogCapture log;

    auto confirmed = confirm(token);
    ASSERT_TRUE(confirmed.ok) << confirmed.value.dump();
    EXPECT_EQ(live_students(), 2);
    auto aside = copies_aside();
    ASSERT_EQ(aside.size(), 1u);
    // The whole list is compared: the database is the only thing in the copy, with no empty
    // snapshots folder beside it.
    EXPECT_EQ(names_in(aside[0]), std::vector<std::string>{"corvane.db"});
    EXPECT_NE(log.text().find("snapshots live in the app-data root; nothing to set aside after the Locked recovery"),
              std::string::npos)
        << log.text();
}

// A journal file that cannot be removed stops the install after the new key
// was stored: the key goes again, the live file stays, the copy aside holds it.
TEST_F(RecoveryRestore, AJournalThatStaysStopsTheInstallAndTakesTheNewKeyBack)
{
    RecoveryState& recovery = start_locked();
    const std::string live = db::testing::read_file(home_.data() / "corvane.db");
    std::string token = previewed(passphrase_backup_);
    const fs::path journal = home_.data() / "corvane.db-journal";
    // A folder with something in it stands where the journal file would be, so a plain remove
    // fails. It is made only once the key is stored; made earlier, it would be there during the
    // preview and the copy aside and could stop the restore too soon.
    after_key_stored_ = [&] { fs::create_directories(journal / "held"); };

    auto failed = confirm(token);
    ASSERT_FALSE(failed.ok);
    auto aside = copies_aside();
    ASSERT_EQ(aside.size(), 1u);
    // outcome is beforeSwap, not liveUntouched: the live file was not replaced, but a copy aside
    // exists by now and the message has to say where.
    EXPECT_EQ(failed.value,
              failure_record("beforeSwap",
                             "The backup was not installed. The old journal files beside your records could not be removed "
                             "(Could not remove the leftover file " + journal.string() +
                                 " from an earlier restore. Delete it by hand and try the restore again.), so the backup was "
                                 "not installed. Your complete records were set aside at " + aside[0].string() + ".",
                             true));
    EXPECT_EQ(keys_.set_calls, 2); // the first start's key, then the new one
    // The new key must not stay behind: the live file is still encrypted with the lost one, and a
    // stored key that does not fit would make the next start look like a different failure. The
    // process cache is emptied for the same reason.
    EXPECT_FALSE(keys_.items.contains("database-key"));
    EXPECT_FALSE(db::cached_database_key());
    EXPECT_EQ(db::testing::read_file(home_.data() / "corvane.db"), live);
    EXPECT_EQ(db::testing::read_file(aside[0] / "corvane.db"), live);
    EXPECT_TRUE(recovery.restore_may_help.load());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_FALSE(harness_.states.try_get<db::DbState>());
}

TEST_F(RecoveryRestore, ALockedStartRefusesABackupThatNeedsTheLostKey)
{
    const std::string old_key = keys_.items.at("database-key");
    RecoveryState& recovery = start_locked();
    const std::string live = db::testing::read_file(home_.data() / "corvane.db");
    // A backup that opens with this computer's key can only have been
    // previewed while that key was known.
    db::KeyParseError parse_error;
    // Puts the lost key into the cache just long enough for the preview to open the backup. It is
    // cleared before the confirmation, which then meets the locked state with a valid pending
    // preview.
    db::set_cached_database_key(*db::parse_hex_key(old_key, &parse_error));
    std::string token = previewed(keyed_);
    db::clear_cached_database_key();
    // Counted after the preview, so the comparison below covers just the confirmation.
    const int key_writes = keys_.set_calls;

    auto refused = confirm(token);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, failure_record("liveUntouched",
                                            "Nothing was changed. This computer's key is gone, so only a backup saved with a "
                                            "passphrase can be restored.",
                                            true));
    EXPECT_EQ(keys_.set_calls, key_writes);
    EXPECT_FALSE(keys_.items.contains("database-key"));
    EXPECT_FALSE(db::cached_database_key());
    EXPECT_EQ(db::testing::read_file(home_.data() / "corvane.db"), live);
    // The refusal comes before the copy aside, so there is not even a recovery copy to clear up.
    EXPECT_TRUE(copies_aside().empty());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_FALSE(harness_.states.try_get<db::DbState>());
    EXPECT_TRUE(recovery.restore_may_help.load());
}

// Where the restore is refused, nothing changes and the restore-may-help
// flag is what it was.
TEST_F(RecoveryRestore, RefusedConfirmationsChangeNothing)
{
    RecoveryState& recovery = start_damaged();
    const std::string live = db::testing::read_file(home_.data() / "corvane.db");
    // The token is a function, not a text, because each case has to build its own pending preview
    // after the loop has cleared the previous one.
    struct Case {
        std::string name;
        bool may_help;
        std::string window;
        std::function<std::string()> token;
        std::string message;
    };
    const std::string unknown = "Nothing was changed. Restore preview token is unknown, expired, or already used.";
    // The two made-up tokens differ in what is pending. After a preview a wrong token is
    // "unknown"; with nothing pending the reply says that the preview is no longer pending.
    std::vector<Case> cases = {
        {"unknown token", true, "recovery", [&] { previewed(keyed_); return std::string(32, 'a'); }, unknown},
        {"unknown token, no help", false, "recovery", [] { return std::string(32, 'b'); },
         "Nothing was changed. Restore preview is no longer pending."},
        {"main window", true, "main", [&] { return previewed(keyed_); }, std::string("Nothing was changed. ") + kGuardText},
        {"passphrase still missing", true, "recovery",
         [&] { return call("startup_preview_restore", {{"path", passphrase_backup_.string()}}).value["token"].get<std::string>(); },
         "Nothing was changed. This backup still needs its passphrase before it can be restored."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::clear_pending_restore();
        // Preview refuses to work while the flag is false, so it is true while the token is made
        // and takes the case's value only for the confirmation.
        recovery.restore_may_help = true;
        std::string token = c.token();
        recovery.restore_may_help = c.may_help;
        auto refused = harness_.call("startup_confirm_restore", {{"token", token}}, c.window);
        ASSERT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, failure_record("liveUntouched", c.message, c.may_help));
        // The flag is checked in the reply and in the state. A refusal that cleared it would lock
        // the page out of a further try.
        EXPECT_EQ(recovery.restore_may_help.load(), c.may_help);
        EXPECT_FALSE(recovery.restore_in_progress.load());
        EXPECT_EQ(db::testing::read_file(home_.data() / "corvane.db"), live);
        EXPECT_TRUE(copies_aside().empty());
    }
    EXPECT_EQ(windows_opened_.load(), 0);
}

TEST_F(RecoveryRestore, PreviewAndUnlockAreForTheRecoveryWindowWhereARestoreMayHelp)
{
    RecoveryState& recovery = start_damaged();
    struct Case {
        std::string window;
        bool may_help;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{"main", true, kGuardText},
                                           {"recovery", false, "Restore is not available for this failure."}}) {
        SCOPED_TRACE(c.window);
        recovery.restore_may_help = c.may_help;
        auto preview = harness_.call("startup_preview_restore", {{"path", keyed_.string()}}, c.window);
        ASSERT_FALSE(preview.ok);
        EXPECT_EQ(preview.value, (Json{{"kind", "other"}, {"message", c.message}}));
        // The token and passphrase are made up. The same refusal as for the preview shows that the
        // window and the flag are checked before the token is looked up.
        auto unlock = harness_.call("startup_unlock_restore", {{"token", std::string(32, 'c')}, {"passphrase", "x"}}, c.window);
        EXPECT_EQ(unlock.value, (Json{{"kind", "other"}, {"message", c.message}}));
        EXPECT_FALSE(db::restore_pending());
    }
    // A wrong passphrase leaves the backup pending under the same token.
    recovery.restore_may_help = true;
    auto preview = call("startup_preview_restore", {{"path", passphrase_backup_.string()}});
    ASSERT_EQ(preview.value["kind"], "passphraseRequired");
    std::string token = preview.value["token"];
    auto wrong = call("startup_unlock_restore", {{"token", token}, {"passphrase", "not the passphrase"}});
    // The failed unlock does not use up the token: the next call repeats it with the right
    // passphrase and succeeds.
    EXPECT_EQ(wrong.value["kind"], "cannotOpen");
    auto right = call("startup_unlock_restore", {{"token", token}, {"passphrase", kPassphrase}});
    ASSERT_TRUE(right.ok) << right.value.dump();
    EXPECT_EQ(right.value["studentCount"], 2);
}

TEST_F(RecoveryRestore, CommandsNeedTheRecoveryStateOfAFailedStart)
{
    // No start has run here, so no RecoveryState is managed. The arguments are placeholders; the
    // expected text comes from the lookup of the state, not from the commands' own checks.
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, Json>>{
             {"startup_preview_restore", {{"path", "/x"}}},
             {"startup_unlock_restore", {{"token", "t"}, {"passphrase", "p"}}},
             {"startup_confirm_restore", {{"token", "t"}}}}) {
        auto refused = call(name, arguments);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, "state not managed for field `state` on command `" + name +
                                     "`. You must call `.manage()` before using this command");
    }
}

TEST_F(RecoveryRestore, ASecondConfirmationWhileOneRunsIsRefused)
{
    RecoveryState& recovery = start_damaged();
    std::string token = previewed(keyed_);
    // Set before the dispatch, as the hook reads it on the restore's thread.
    hold_window_ = true;
    corvane::testing::CallRecorder first;
    // Dispatched directly, because call() returns the outcome and would wait for a restore that is
    // itself waiting for this test.
    ASSERT_TRUE(commands::dispatch_command({harness_.states, harness_.events, harness_.context},
                                           first.call("startup_confirm_restore", Json{{"token", token}}, {}, "recovery")));
    // Waits until the restore is inside the hook, which makes the overlap certain instead of a
    // matter of timing. The long limit only matters when the restore fails earlier.
    ASSERT_EQ(window_reached_.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // The first restore has installed the backup and is about to open the
    // main window.
    EXPECT_TRUE(recovery.restore_in_progress.load());
    // The same token again: the reply is about the running restore, not about a used token, so
    // that check comes first.
    auto second = confirm(token);
    ASSERT_FALSE(second.ok);
    EXPECT_EQ(second.value, failure_record("liveUntouched", "Nothing was changed. A restore is already running.", true));

    release_window_.set_value();
    // Without a fresh promise the set_value in TearDown would throw, as this one has been set.
    release_window_ = std::promise<void>(); // TearDown releases a fresh one
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_TRUE(first.only().ok) << first.only().value.dump();
    EXPECT_FALSE(recovery.restore_in_progress.load());
    // One copy aside: the refused confirmation did not make a second.
    EXPECT_EQ(copies_aside().size(), 1u);
}

TEST_F(RecoveryRestore, ACopyAsideThatFailsStopsTheRestoreBeforeAnythingChanges)
{
    RecoveryState& recovery = start_damaged();
    const std::string live = db::testing::read_file(home_.data() / "corvane.db");
    // A write-ahead log that cannot be copied.
    fs::remove(home_.data() / "corvane.db-wal");
    // A folder in place of the log makes the file copy fail. The line above first clears a regular
    // file of that name, under which no folder could be created.
    fs::create_directories(home_.data() / "corvane.db-wal" / "inside");
    std::string token = previewed(keyed_);

    auto refused = confirm(token);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["outcome"], "liveUntouched");
    const std::string message = refused.value["message"];
    // Start and end are checked separately, as the system's own error text stands between them and
    // differs between platforms.
    EXPECT_TRUE(message.starts_with("Nothing was changed. Your current file could not be set aside for support (Cannot copy " +
                                    (home_.data() / "corvane.db-wal").string() + ": "))
        << message;
    EXPECT_TRUE(message.ends_with("), so the restore was stopped before anything was changed.")) << message;
    EXPECT_EQ(refused.value["restoreMayHelp"], true);
    EXPECT_TRUE(recovery.restore_may_help.load());
    EXPECT_EQ(db::testing::read_file(home_.data() / "corvane.db"), live);
    EXPECT_TRUE(copies_aside().empty());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_EQ(windows_opened_.load(), 0);
}

TEST_F(RecoveryRestore, WithoutALiveFileNothingIsCopiedAndTheLogNamesTheRecoveryFolder)
{
    start_damaged();
    std::string token = previewed(keyed_);
    // Removed only now, since the start had to fail on a damaged file to offer a restore at all.
    fs::remove(home_.data() / "corvane.db");
    corvane::testing::LogCapture log;

    auto confirmed = confirm(token);
    ASSERT_TRUE(confirmed.ok) << confirmed.value.dump();
    EXPECT_EQ(live_students(), 2);
    EXPECT_TRUE(copies_aside().empty());
    // The line break right after the folder is part of the check: with a copy made, a name such as
    // "damaged-20261217T140000Z" would follow it.
    EXPECT_NE(log.text().find("recovery restore installed; damaged file set aside at " + (home_.data() / "recovery").string() +
                              "\n"),
              std::string::npos)
        << log.text();
}

// Step tables: the real steps and one more that fails.
std::vector<db::MigrationStep> g_steps;
// The span returned points into g_steps, which is why that table lives outside the function: a
// local one would be gone when the restore runs the steps. Each call refills it, so repeated calls
// do not add up failing steps.
std::span<const db::MigrationStep> steps_with_failing_upgrade()
{
    g_steps.assign(db::migration_steps().begin(), db::migration_steps().end());
    // Its number is one above the latest, so a backup that is already up to date still has this
    // step to run. The plus turns the lambda into a plain function pointer.
    g_steps.push_back({db::kLatestMigration + 1, "injected", +[](sqlite3*) -> std::expected<void, db::SqliteError> {
                           return std::unexpected(db::SqliteError{SQLITE_ERROR, SQLITE_ERROR, "no such column: injected"});
                       }});
    return g_steps;
}

TEST_F(RecoveryRestore, AReopenThatFailsLeavesTheNewFailureForThePage)
{
    RecoveryState& recovery = start_damaged();
    // Only the reopening gets the failing step. The start has already failed on the damaged file,
    // so the migration failure below must come from the restored backup.
    harness_.states.try_get<RecoveryRestoreHooks>()->steps = steps_with_failing_upgrade();
    std::string token = previewed(keyed_);

    auto failed = confirm(token);
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["outcome"], "reopenFailed");
    const Json& startup = failed.value["startup"];
    EXPECT_EQ(startup["kind"], "migration");
    // The new failure lies in the upgrade, not in the records, so the page is told that another
    // restore would not help, and the flag and the commands follow.
    EXPECT_EQ(startup["restoreMayHelp"], false);
    EXPECT_EQ(failed.value["restoreMayHelp"], false);
    EXPECT_EQ(failed.value["message"], "The backup was installed, but Corvane could not open it. Quit and open Corvane again. " +
                                           startup["message"].get<std::string>());
    EXPECT_EQ(windows_opened_.load(), 0);
    EXPECT_FALSE(harness_.states.try_get<db::DbState>());
    // The backup is installed; the page now reads the new failure, and the
    // instance lock is held again.
    EXPECT_EQ(students_in(home_.data() / "corvane.db"), 2);
    auto now = call("startup_failure");
    ASSERT_TRUE(now.ok) << now.value.dump();
    // The page gets the same failure whether it reads it from the confirmation's reply or asks for
    // it afterwards.
    EXPECT_EQ(now.value, startup);
    // A descriptor of zero or more means that the lock is held, so a second instance cannot open
    // the folder while the page shows the failure.
    EXPECT_GE(recovery.instance_lock_fd(), 0);
    EXPECT_FALSE(recovery.restore_may_help.load());
    EXPECT_EQ(call("startup_preview_restore", {{"path", keyed_.string()}}).value["message"],
              "Restore is not available for this failure.");
}

TEST_F(RecoveryRestore, AMainWindowThatCannotOpenEndsTheProcessWithStatusOne)
{
    RecoveryState& recovery = start_damaged();
    // Read by the start_after_open hook when it runs, so it can be set after the hooks are
    // registered.
    window_error_ = "Corvane could not open its window: window not found";
    std::string token = previewed(keyed_);

    auto failed = confirm(token);
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, failure_record("reopenFailed",
                                           "The backup was installed and opened, but Corvane could not open its window and "
                                           "will close. Open Corvane again. Corvane could not open its window: window not found",
                                           false));
    // With the database open and no window to show it, the process can only end; the exit is
    // requested once, with status 1.
    EXPECT_EQ(exits_->statuses(), std::vector<int>{1});
    EXPECT_FALSE(recovery.restore_in_progress.load());
    EXPECT_FALSE(recovery.restore_may_help.load());
    // The recovery window is not asked to close, since it is what shows the message until the
    // process ends.
    EXPECT_EQ(recovery_closes_.load(), 0);
}

// ------------------------------------------------------------ set-aside steps

class RecoveryCopy : public ::testing::Test {
protected:
    // Plain text instead of real databases: the set-aside steps copy files as bytes and do not
    // open them.
    void SetUp() override
    {
        fs::create_directories(data_);
        db::testing::write_file(live_, "live bytes");
        db::testing::write_file(data_ / "corvane.db-wal", "wal bytes");
    }
    db::testing::TempHome home_;
    // Each path is built from the one before it, so the order of these members matters.
    fs::path data_ = home_.data();
    fs::path live_ = data_ / "corvane.db";
    fs::path recovery_ = data_ / "recovery";
};

TEST_F(RecoveryCopy, TwoCopiesInOneSecondGetNumberedNames)
{
    // A fixed stamp forces the name clash that real use meets only when two copies fall into one
    // second.
    auto same_second = [] { return std::expected<std::string, std::string>("20261217T140000Z"); };
    // Leftovers of an interrupted copy are swept.
    fs::create_directories(recovery_ / ".staging-1-2" / "x");
    auto first = db::make_recovery_copy(recovery_, live_, same_second);
    auto second = db::make_recovery_copy(recovery_, live_, same_second);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*first, recovery_ / "damaged-20261217T140000Z");
    // The clash is solved by a number after the stamp, starting at 1, and the first copy keeps its
    // name and content.
    EXPECT_EQ(*second, recovery_ / "damaged-20261217T140000Z-1");
    EXPECT_EQ(names_in(recovery_), (std::vector<std::string>{"damaged-20261217T140000Z", "damaged-20261217T140000Z-1"}));
    // The write-ahead log goes along with the database, because it can hold changes that are not
    // in the main file yet.
    EXPECT_EQ(names_in(*second), (std::vector<std::string>{"corvane.db", "corvane.db-wal"}));
    EXPECT_EQ(db::testing::read_file(*second / "corvane.db-wal"), "wal bytes");
}

TEST_F(RecoveryCopy, AStampThatFailsLeavesNoStagingFolder)
{
    // The stamp is passed in as a function, so a clock failure can be produced at will.
    auto broken = [] { return std::expected<std::string, std::string>(std::unexpected("clock unavailable")); };
    auto copied = db::make_recovery_copy(recovery_, live_, broken);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "clock unavailable");
    EXPECT_TRUE(names_in(recovery_).empty());
}

TEST_F(RecoveryCopy, TheRealStampIsAUtcSnapshotStamp)
{
    auto stamp = db::recovery_copy_stamp();
    ASSERT_TRUE(stamp.has_value()) << stamp.error();
    // Only the form is checked, as the value depends on the time of the run.
    EXPECT_TRUE(db::is_snapshot_stamp(*stamp)) << *stamp;
}

TEST_F(RecoveryCopy, SnapshotsMoveAsideUnlessTheDestinationExists)
{
    fs::path snapshots = data_ / "snapshots";
    fs::create_directories(snapshots);
    db::testing::write_file(snapshots / "daily-20260101T000000Z.db", "old");
    // The destination is taken and has a file of its own, so the checks below can tell a refusal
    // from a merge or an overwrite.
    fs::create_directories(recovery_ / "snapshots");
    db::testing::write_file(recovery_ / "snapshots" / "kept.db", "kept");

    auto refused = db::move_snapshots_aside(snapshots, recovery_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (recovery_ / "snapshots").string() + " already exists");
    // After the refusal both folders are as they were: nothing was moved and nothing was replaced.
    EXPECT_EQ(names_in(snapshots), std::vector<std::string>{"daily-20260101T000000Z.db"});
    EXPECT_EQ(names_in(recovery_ / "snapshots"), std::vector<std::string>{"kept.db"});

    fs::remove_all(recovery_ / "snapshots");
    auto moved = db::move_snapshots_aside(snapshots, recovery_);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, recovery_ / "snapshots");
    EXPECT_EQ(names_in(*moved), std::vector<std::string>{"daily-20260101T000000Z.db"});
    // The move leaves a new empty folder at the old place, so later snapshots have somewhere to
    // go.
    EXPECT_TRUE(fs::is_directory(snapshots));
    EXPECT_TRUE(names_in(snapshots).empty());
}

TEST(SnapshotsDirPath, ABrokenFolderNameStillGivesText)
{
    EXPECT_EQ(db::snapshots_dir_path("/data/Corvane"), "/data/Corvane/snapshots");
    std::string broken = db::snapshots_dir_path(std::string("/data/\xff\xfe"));
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one replacement character, the
    // three bytes EF BF BD: two broken bytes give six.
    EXPECT_EQ(broken, "/data/\xEF\xBF\xBD\xEF\xBF\xBD/snapshots");
    // dump() throws on text that is not valid UTF-8 by default, so an unrepaired path would break
    // the reply it is put into.
    EXPECT_EQ(Json(broken).dump(), "\"/data/\xEF\xBF\xBD\xEF\xBF\xBD/snapshots\"");
}

} // namespace
} // namespace corvane::app
