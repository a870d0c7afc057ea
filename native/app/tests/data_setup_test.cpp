// The data part of the set-up step: which window it names and which state it
// registers, the instance lock, the version marker, and the recovery-window
// commands that a failed start leaves available.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/data_setup.h"
#include "app/exit_requests.h"
#include "app/recovery_state.h"
#include "app/tests/recorders.h"
#include "db/version_marker.h"
#include "db/db_state.h"
#include "db/tests/open_state_support.h"
#include "platform/file_lock.h"
#include "platform/tests/keychain_double.h"
#include "platform/tests/real_keyring.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Every start in these tests runs against one temporary folder and one in-memory key store.
// Members are destroyed in reverse order, so the harness, with the state and lock it holds, goes
// before the key store and the folder it works on.
class DataSetup : public ::testing::Test {
protected:
    DataSetupOptions options()
    {
        DataSetupOptions o;
        o.data_dir = home_.data();
        // Each call makes a new keychain object over the same store, so a key saved by one start
        // is found by the next.
        o.keychain = std::make_shared<platform::testing::MemoryKeychain>(keys_, "database-key");
        // Two tries 10 ms apart let a start that meets a held lock give up quickly.
        o.lock_tries = 2;
        o.lock_interval = std::chrono::milliseconds(10);
        return o;
    }
    // Uses the harness's own registry, so that commands called through harness_ afterwards find
    // the state this start registered.
    std::string_view set_up() { return set_up_data(harness_.states, harness_.context, options()); }

    db::testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    db::testing::CommandHarness harness_;
};

TEST_F(DataSetup, FirstStartOpensTheDataAndNamesTheMainWindow)
{
    EXPECT_EQ(set_up(), kMainWindow);
    auto state = harness_.states.try_get<db::DbState>();
    ASSERT_TRUE(state);
    // A start registers one outcome: here the open databases and no recovery state, and the
    // reverse in the failed-open test.
    EXPECT_FALSE(harness_.states.try_get<RecoveryState>());
    // The lock's descriptor belongs to the open state; -1 is the value for a start that holds no
    // lock.
    EXPECT_GE(state->instance_lock_fd(), 0);
    // Compared byte for byte. The newer-marker test depends on this version, as its 1.0.5 must be
    // higher.
    EXPECT_EQ(db::testing::read_file(home_.data() / "last-opened-by.json"), R"({"version":"1.0.4"})");
    EXPECT_TRUE(fs::exists(home_.data() / "corvane.db"));
    EXPECT_TRUE(fs::exists(home_.data() / "corvane_demo.db"));
    // Settings work through the dispatcher from here on.
    EXPECT_TRUE(harness_.call("set_setting", {{"key", "prefs:x"}, {"value", 1}}).ok);
}

// Raw interview recordings are working files: the next start removes one
// made eight days ago and keeps today's.
TEST_F(DataSetup, StartRemovesRawInterviewRecordingsAWeekOld)
{
    const auto folder = home_.data() / "corvane-data" / "interviews";
    fs::create_directories(folder);
    // The recording's time is written in its file name as milliseconds since the epoch.
    const auto ms = [](std::chrono::system_clock::time_point t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    const auto now = std::chrono::system_clock::now();
    // Eight days are 192 hours, or 691,200,000 ms, one day past the week. Both files are written
    // just now, so their modification times are alike and the name alone tells the old one from
    // the new.
    const auto old_one = folder / ("rec_00000000-0000-4000-8000-000000000001_" + ms(now - std::chrono::hours(24 * 8)) + ".m4a");
    const auto todays = folder / ("rec_00000000-0000-4000-8000-000000000002_" + ms(now) + ".m4a");
    db::testing::write_file(old_one, "old");
    db::testing::write_file(todays, "new");
    EXPECT_EQ(set_up(), kMainWindow);
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_EQ(db::testing::read_file(todays), "new");
}

// A database an older version left behind is updated while the user waits;
// the shell is told each piece of that work, in order.
TEST_F(DataSetup, UpdatingAnOlderDatabaseTellsTheShellWhatItIsDoing)
{
    // Sixty-four hex digits make a 32-byte key. It must be in the store before the start: an
    // existing database without its key ends in the recovery window, as the failed-open test
    // shows.
    keys_.items["database-key"] = std::string(64, '7'); // the key byte of the test databases, 0x77
    {
        // The inner scope closes this database before the set-up opens the same file.
        db::testing::TestDb older(home_.data() / "corvane.db");
        // Stopping at migration 30 leaves later ones for the start to apply, which is what causes
        // the notices.
        db::testing::migrate_to(older, 30);
    }
    std::vector<db::StartupWork> told;
    DataSetupOptions with_notices = options();
    with_notices.on_startup_work = [&](db::StartupWork work) { told.push_back(work); };
    EXPECT_EQ(set_up_data(harness_.states, harness_.context, with_notices), kMainWindow);
    // Comparing the whole list checks the order and that no notice comes twice: the copy is saved
    // before the update touches the data, and the check comes last.
    EXPECT_EQ(told, (std::vector<db::StartupWork>{db::StartupWork::SavingCopy, db::StartupWork::Updating,
                                                  db::StartupWork::Checking}));
}

TEST_F(DataSetup, SecondCopyFindsTheInstanceLockHeld)
{
    ASSERT_EQ(set_up(), kMainWindow);
    // A second registry on the same folder stands for the second copy. Both live in one process,
    // so the lock has to conflict between two separate opens of the file and not just between
    // processes.
    db::testing::CommandHarness second;
    EXPECT_EQ(set_up_data(second.states, second.context, options()), kRecoveryWindow);
    auto recovery = second.states.try_get<RecoveryState>();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->failure().kind, StartupFailureKind::AnotherInstance);
    // This start never got the lock, so it has no descriptor to keep.
    EXPECT_EQ(recovery->instance_lock_fd(), -1);
    // A held lock says nothing bad about the data, so a restore is not offered.
    EXPECT_FALSE(recovery->restore_may_help.load());
}

TEST_F(DataSetup, FailedOpenKeepsTheLockInTheRecoveryState)
{
    {
        // Creates an encrypted database while the key store is still empty. The start must report
        // it as locked rather than take the folder for a first start and make a new key.
        db::testing::TestDb existing(home_.data() / "corvane.db");
        existing.exec("CREATE TABLE t(x)");
    }
    EXPECT_EQ(set_up(), kRecoveryWindow);
    auto recovery = harness_.states.try_get<RecoveryState>();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->failure().kind, StartupFailureKind::Locked);
    EXPECT_TRUE(recovery->restore_may_help.load());
    EXPECT_FALSE(harness_.states.try_get<db::DbState>());
    // The lock stays taken while the recovery window is open.
    int fd = recovery->instance_lock_fd();
    ASSERT_GE(fd, 0);
    // A single try without waiting, on the same lock file: busy is the expected answer because the
    // recovery state still holds the descriptor.
    auto again = platform::try_lock_file(home_.data(), "instance.lock", 1, std::chrono::milliseconds(0));
    EXPECT_TRUE(std::holds_alternative<platform::FileLockBusy>(again));
}

TEST_F(DataSetup, NewerMarkerStopsBeforeTheDatabases)
{
    // One step above the 1.0.4 that this build writes itself.
    db::testing::write_file(home_.data() / "last-opened-by.json", R"({"version":"1.0.5"})");
    EXPECT_EQ(set_up(), kRecoveryWindow);
    auto recovery = harness_.states.try_get<RecoveryState>();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->failure().kind, StartupFailureKind::NewerData);
    // The marker is checked before anything else is touched: no database file appears, and the key
    // store is not even asked for the key.
    EXPECT_FALSE(fs::exists(home_.data() / "corvane.db"));
    EXPECT_EQ(keys_.get_calls, 0);
}

TEST_F(DataSetup, RecoveryWindowReadsTheFailureOtherWindowsAreRefused)
{
    // A plain SQLite file begins with 16 bytes, the 15 characters of this text and a zero byte; an
    // encrypted one has no such readable start. The zero is added as a separate character because
    // a string built from a literal would end at it.
    db::testing::write_file(home_.data() / "corvane.db", std::string("SQLite format 3") + '\0' + std::string(100, 'x'));
    ASSERT_EQ(set_up(), kRecoveryWindow);

    // The last argument is the name of the calling window, which decides whether the command
    // answers.
    auto reply = harness_.call("startup_failure", Json::object(), "recovery");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["kind"], "unencrypted");
    EXPECT_EQ(reply.value["title"], "This database is not encrypted");
    EXPECT_EQ(reply.value["restoreMayHelp"], false);
    EXPECT_EQ(reply.value["snapshotsDir"], (home_.data() / "snapshots").string());

    auto refused = harness_.call("startup_failure", Json::object(), "main");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Recovery commands are only available to the recovery window.");

    // A later restore may lower the flag; the reply follows it.
    harness_.states.try_get<RecoveryState>()->restore_may_help = true;
    // The flag is read when the command runs and is not fixed at the time of the failure.
    EXPECT_EQ(harness_.call("startup_failure", Json::object(), "recovery").value["restoreMayHelp"], true);
}

TEST_F(DataSetup, StartupFailureIsRefusedOnceTheDataIsOpen)
{
    ASSERT_EQ(set_up(), kMainWindow);
    auto reply = harness_.call("startup_failure", Json::object(), "recovery");
    EXPECT_FALSE(reply.ok);
    // No failed start took place, so there is no recovery state and the dispatcher itself refuses
    // the call.
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("state not managed for field `state` on command `startup_failure`"));
    // Also with a recovery state left from a failed start: the data is open now.
    harness_.states.manage(std::make_shared<RecoveryState>(home_.data(), StartupFailureCause::plain(StartupFailureKind::Locked), -1));
    // Now the recovery state exists and the window is the right one, yet the open database still
    // wins, so a stale failure is not shown.
    EXPECT_EQ(harness_.call("startup_failure", Json::object(), "recovery").value,
              "Corvane is already running with a database open.");
}

TEST_F(DataSetup, StartupQuitExitsUnlessARestoreRuns)
{
    auto exits = std::make_shared<testing::RecordedExits>();
    harness_.states.manage<ExitRequests>(exits);
    {
        // An encrypted database without a stored key makes the start fail, which provides the
        // recovery state this test needs.
        db::testing::TestDb existing(home_.data() / "corvane.db");
        existing.exec("CREATE TABLE t(x)");
    }
    ASSERT_EQ(set_up(), kRecoveryWindow);
    auto recovery = harness_.states.try_get<RecoveryState>();

    recovery->restore_in_progress = true;
    // The refusal is silent: the call succeeds with null, and only the missing exit status shows
    // that nothing happened.
    auto during = harness_.call("startup_quit", Json::object(), "recovery");
    EXPECT_TRUE(during.ok);
    EXPECT_EQ(during.value, nullptr);
    EXPECT_TRUE(exits->statuses.empty()) << "an exit during a restore must be refused";

    recovery->restore_in_progress = false;
    // Called from the main window on purpose: unlike startup_failure, quitting is not reserved for
    // the recovery window.
    EXPECT_TRUE(harness_.call("startup_quit", Json::object(), "main").ok);
    EXPECT_EQ(exits->statuses, std::vector<int>{0});
}

// The whole set-up against a real Secret Service: the first start stores the
// key in the keyring, the next start reads it back and opens the same data.
TEST(DataSetupWithRealKeyring, KeyStoredOnFirstStartOpensTheDataAgain)
{
    // The result holds an error text when the keyring session could not be set up, and is empty
    // when it is ready.
    const auto& keyring = platform::testing::RealKeyringSession::ensure();
    ASSERT_FALSE(keyring.has_value()) << *keyring;
    db::testing::TempHome home;
    DataSetupOptions options;
    options.data_dir = home.data();
    // The process id in the service name keeps this entry apart from the application's own key and
    // from test runs going on at the same time.
    options.keychain = platform::make_secret_service_keychain("com.corvane.app.test-" + std::to_string(::getpid()),
                                                              std::string(platform::kDatabaseKeyAccount));
    {
        // The scope ends the first start completely; while its harness lived, the second start
        // would find the instance lock held.
        db::testing::CommandHarness first;
        ASSERT_EQ(set_up_data(first.states, first.context, options), kMainWindow);
        ASSERT_TRUE(first.call("set_setting", {{"key", "prefs:kept"}, {"value", "across starts"}}).ok);
    }
    auto stored = options.keychain->get_password();
    // Two questions in one: the outer value says that the lookup worked, the inner one that a key
    // is stored.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->size(), 64u);

    db::testing::CommandHarness second;
    ASSERT_EQ(set_up_data(second.states, second.context, options), kMainWindow);
    EXPECT_EQ(second.call("get_setting", {{"key", "prefs:kept"}}).value, "across starts");
    // Removes the entry, since the keyring, unlike the temporary folder, is not cleared with the
    // test's own objects.
    EXPECT_TRUE(options.keychain->delete_password().has_value());
}

// A locked keyring at start-up is a key-store failure that says how to
// unlock it, never a missing key (which would call the data locked).
TEST(DataSetupWithRealKeyring, LockedKeyringIsAKeyStoreFailure)
{
    const auto& keyring = platform::testing::RealKeyringSession::ensure();
    ASSERT_FALSE(keyring.has_value()) << *keyring;
    db::testing::TempHome home;
    {
        // The existing file makes the two outcomes differ: a key reported as missing would give
        // Locked, an unreadable keyring must give KeyStore.
        db::testing::TestDb existing(home.data() / "corvane.db");
        existing.exec("CREATE TABLE t(x)");
    }
    DataSetupOptions options;
    options.data_dir = home.data();
    options.keychain = platform::make_secret_service_keychain("com.corvane.app.locked-" + std::to_string(::getpid()),
                                                              std::string(platform::kDatabaseKeyAccount));
    // Asks the Secret Service over the session bus to lock or unlock the login collection, and
    // returns the command's exit status, 0 on success.
    auto lock = [](const char* method) {
        std::string command = std::string("gdbus call --session --dest org.freedesktop.secrets --object-path "
                                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.") +
                              method + " \"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null";
        return std::system(command.c_str());
    };
    ASSERT_EQ(lock("Lock"), 0);
    db::testing::CommandHarness harness;
    auto window = set_up_data(harness.states, harness.context, options);
    // Unlocks before the result is checked, so that a failed expectation cannot leave the keyring
    // locked for the tests that follow.
    ASSERT_EQ(lock("Unlock"), 0);

    EXPECT_EQ(window, kRecoveryWindow);
    auto recovery = harness.states.try_get<RecoveryState>();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->failure().kind, StartupFailureKind::KeyStore);
    std::string message = startup_failure_message(recovery->failure());
    EXPECT_NE(message.find("Unlock your login keyring"), std::string::npos) << message;
}

} // namespace
} // namespace corvane::app
