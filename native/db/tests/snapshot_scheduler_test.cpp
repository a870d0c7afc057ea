// The daily automatic backup against a real data folder with SQLCipher
// databases on disk: when a tick writes a snapshot, what it records, how each
// failure is recorded and reported, the restore lock, pruning, and the loop
// on the real async runtime.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/snapshot_files.h"
#include "db/snapshot_scheduler.h"
#include "db/snapshot_state.h"
#include "db/snapshot_writer.h"
#include "db/tests/open_state_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

// Runs snapshot_scheduler_tick on a temporary home, with the data folder, the database state and
// the clock supplied through SnapshotTickInputs. A tick that finds a snapshot due writes it to the
// snapshots folder and then records the outcome in the state file, or in a fallback held by the
// process if that file cannot be written. The tests arrange the saved state or the inputs, tick,
// and then look at the folder, the state and standard error. The fallback is not part of the
// folder, so it has to be forgotten separately when a test ends.
constexpr std::uint64_t kNow = 1'800'000'000;

struct DueCase {
    const char* name;
    SnapshotState state;
    bool due;
};

// Leaves the other fields at their defaults. The "never taken" row expects such a state to be due,
// so a default state counts as switched on.
SnapshotState with_last(std::optional<std::uint64_t> last)
{
    SnapshotState s;
    s.last_daily_unix = last;
    return s;
}

TEST(DailySnapshotDue, FollowsTheSwitchTheFailureAndTheClock)
{
    // The last snapshot is 60 s old, so the clock alone would say not due; the recorded failure is
    // what makes this state due.
    SnapshotState failed = with_last(kNow - 60);
    failed.automatic_backup_failure = AutomaticBackupFailure{"1-2-3", kNow - 60, "Disk full."};
    // Built from the failed state so that the switch is tested against a reason to run: off wins
    // over the failure.
    SnapshotState off_failed = failed;
    off_failed.scheduler_enabled = false;
    SnapshotState on_explicit = with_last(kNow - 86400);
    on_explicit.scheduler_enabled = true;
    // The day's boundary is inclusive: an age of 86399 s is not due, 86400 s is. A last time ahead
    // of the clock is due at once, since otherwise a clock set back would hold up backups until it
    // had caught up.
    const DueCase cases[] = {
        {"never taken", with_last(std::nullopt), true},
        {"86399 s ago", with_last(kNow - 86399), false},
        {"86400 s ago", with_last(kNow - 86400), true},
        {"switched on explicitly, a day ago", on_explicit, true},
        {"in the future (clock set back)", with_last(kNow + 5), true},
        {"a failure recorded one minute after a snapshot", failed, true},
        {"switched off with a failure recorded", off_failed, false},
    };
    for (const auto& c : cases) EXPECT_EQ(daily_snapshot_due(c.state, kNow), c.due) << c.name;
}

// The lambdas in inputs_ read state_ and now_ through this when a tick calls them, so a test can
// change now_ between two ticks. home_ is declared first and so destroyed last, after the state
// whose database lies in it.
class SnapshotScheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use state_
        // without checking it.
        ASSERT_TRUE(state);
        state_ = std::shared_ptr<DbState>(std::move(state));
        inputs_.data_folder = [this]() -> std::expected<fs::path, std::string> { return home_.data(); };
        inputs_.db_state = [this] { return state_; };
        inputs_.now = [this] { return now_; };
    }
    void TearDown() override
    {
        forget_automatic_backup_fallback(home_.data());
    }

    // Runs one tick and returns what it wrote on standard error.
    std::string tick()
    {
        ::testing::internal::CaptureStderr();
        // The capture takes in the whole process's standard error, and GoogleTest allows one at a
        // time, so ticks through this helper must not overlap.
        snapshot_scheduler_tick(inputs_);
        return ::testing::internal::GetCapturedStderr();
    }
    fs::path snapshots() const { return home_.data() / "snapshots"; }
    std::vector<std::string> dailies() const
    {
        std::vector<std::string> names;
        // directory_iterator throws on a missing folder, and a tick that wrote nothing may not
        // have created it.
        if (!fs::exists(snapshots())) return names;
        for (const auto& entry : fs::directory_iterator(snapshots())) {
            // Names that do not parse, such as side files, and snapshots of other kinds are left
            // out of the count.
            auto parsed = parse_snapshot_file_name(entry.path().filename().string());
            if (parsed && parsed->kind.type == SnapshotKind::Type::Daily) names.push_back(entry.path().filename());
        }
        // Directory order is unspecified. The names share a prefix followed by a timestamp, so
        // sorting them puts the oldest first.
        std::sort(names.begin(), names.end());
        return names;
    }
    void set_state(const std::function<void(SnapshotState&)>& change)
    {
        // A failure here returns from this helper but does not stop the test that called it.
        ASSERT_TRUE(change_snapshot_state(home_.data(), change).has_value());
    }
    // Reads the file alone; load_effective_snapshot_state also takes in the failure kept in the
    // process.
    SnapshotState saved_state() const { return load_snapshot_state(home_.data()); }

    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    SnapshotTickInputs inputs_;
    std::uint64_t now_ = kNow;
};

TEST_F(SnapshotScheduler, AFreshInstallationGetsOneVerifiedDailySnapshotRecordedAtTheTickTime)
{
    EXPECT_EQ(tick(), "");
    auto names = dailies();
    ASSERT_EQ(names.size(), 1u);
    auto summary = validate_backup_file(snapshots() / names[0]);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    auto state = saved_state();
    // The time comes from the injected clock, not from the machine's.
    EXPECT_EQ(state.last_daily_unix, kNow);
    EXPECT_FALSE(state.automatic_backup_failure);
}

TEST_F(SnapshotScheduler, ANotDueTickWritesNothingAndSaysNothing)
{
    // One second short of a day, so the tick must leave both the folder and the recorded time as
    // they were.
    set_state([](SnapshotState& s) { s.last_daily_unix = kNow - 86399; });
    EXPECT_EQ(tick(), "");
    EXPECT_TRUE(dailies().empty());
    EXPECT_EQ(saved_state().last_daily_unix, kNow - 86399);

    now_ = kNow + 1; // 86400 s after the last one
    tick();
    EXPECT_EQ(dailies().size(), 1u);
    EXPECT_EQ(saved_state().last_daily_unix, kNow + 1);
}

TEST_F(SnapshotScheduler, AClockSetBackTakesASnapshotAndRecordsTheCurrentTime)
{
    set_state([](SnapshotState& s) { s.last_daily_unix = kNow + 3600; });
    tick();
    EXPECT_EQ(dailies().size(), 1u);
    // The recorded time moves backwards from kNow + 3600 to kNow. Left in the future, it would
    // make the following ticks due as well.
    EXPECT_EQ(saved_state().last_daily_unix, kNow);
}

TEST_F(SnapshotScheduler, SwitchedOffKeepsTheRecordedFailureAndWritesNothing)
{
    AutomaticBackupFailure failure{"1-2-3", kNow - 10, "Disk full."};
    set_state([&](SnapshotState& s) {
        s.scheduler_enabled = false;
        s.automatic_backup_failure = failure;
    });
    EXPECT_EQ(tick(), "");
    EXPECT_TRUE(dailies().empty());
    EXPECT_EQ(saved_state().automatic_backup_failure, failure);
}

TEST_F(SnapshotScheduler, ARecordedFailureIsRetriedAndClearedTogetherWithTheMigrationWarning)
{
    set_state([](SnapshotState& s) {
        // An hour old, so not due by the clock; the tick runs because of the failure below.
        s.last_daily_unix = kNow - 3600;
        s.automatic_backup_failure = AutomaticBackupFailure{"1-2-3", kNow - 60, "Disk full."};
        s.unprotected_migration_version = 57;
    });
    tick();
    EXPECT_EQ(dailies().size(), 1u);
    auto state = saved_state();
    EXPECT_FALSE(state.automatic_backup_failure);
    EXPECT_FALSE(state.unprotected_migration_version);
    EXPECT_EQ(state.last_daily_unix, kNow);
}

TEST_F(SnapshotScheduler, ARestoreHoldingItsLockMakesTheTickSkipWithoutRecording)
{
    std::string out;
    {
        // The guard's scope ends after the join, so the lock is held for the whole tick. A tick
        // that waited for the lock instead of giving up would deadlock here.
        std::lock_guard restore(state_->restore_lock());
        // The tick runs on another thread, as on the blocking pool.
        std::thread other([&] { out = tick(); });
        other.join();
    }
    EXPECT_EQ(out, "[snapshots] tick: skipping — a restore is in progress, will retry next tick\n");
    EXPECT_TRUE(dailies().empty());
    // A skip is not a failure: nothing is recorded, and the last time stays unset, which leaves
    // the next tick due.
    EXPECT_FALSE(saved_state().automatic_backup_failure);
    // The next tick, with the restore over, takes the snapshot.
    tick();
    EXPECT_EQ(dailies().size(), 1u);
}

TEST_F(SnapshotScheduler, EachFailureIsRecordedAsASentenceAndReportedAsALine)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason_start;
        std::string line_start;
    };
    // The cases share one fixture and run in order, so the loop has to undo each arrangement. The
    // first two lines end in a newline and are matched whole; the third stops where the system's
    // own error text begins.
    const Case cases[] = {
        {"no database state", [this] { inputs_.db_state = [] { return std::shared_ptr<DbState>(); }; },
         "Corvane could not access the database backup service. Restart Corvane; if this continues, contact support.",
         "[snapshots] tick: skipping — DbState is not managed (this should be impossible)\n"},
        {"the live database marked unavailable", [this] { set_database_unavailable(*state_, "A restore is replacing it."); },
         "Corvane could not read the database for an automatic backup: A restore is replacing it.",
         "[snapshots] tick: skipping — database handle unusable: A restore is replacing it.\n"},
        {"a file where the snapshots folder belongs",
         [this] {
             fs::remove_all(snapshots());
             testing::write_file(snapshots(), "not a folder");
         },
         "Corvane could not open the automatic-backup folder: ", "[snapshots] tick: no snapshots dir: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case replaces inputs_.db_state, so the pointer is kept here for putting a
        // working one back.
        auto db = state_;
        c.arrange();
        std::string out = tick();
        // rfind with position 0 can match at the start alone, so a result of 0 means "starts
        // with".
        EXPECT_EQ(out.rfind(c.line_start, 0), 0u) << out;
        // The effective state shows the failure whether it reached the file or just the process
        // fallback.
        auto failure = load_effective_snapshot_state(home_.data()).automatic_backup_failure;
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason.rfind(c.reason_start, 0), 0u) << failure->reason;
        // Undo the arrangement for the next case.
        inputs_.db_state = [db] { return db; };
        clear_database_unavailable(*state_);
        // Removes the blocking file or an empty folder. A folder holding a snapshot would make
        // this throw.
        fs::remove(snapshots());
        // A failure left over would satisfy the next case's ASSERT_TRUE even if its tick had
        // recorded nothing.
        set_state([](SnapshotState& s) { s.automatic_backup_failure.reset(); });
        forget_automatic_backup_fallback(home_.data());
    }
    EXPECT_TRUE(dailies().empty());
}

TEST_F(SnapshotScheduler, AnUnresolvableDataFolderIsKeptInThisProcess)
{
    inputs_.data_folder = []() -> std::expected<fs::path, std::string> { return std::unexpected("no HOME"); };
    std::string out = tick();
    EXPECT_NE(out.find("no HOME"), std::string::npos) << out;
    // With no folder to file it under, the failure is kept under the empty path.
    auto kept = automatic_backup_fallback(fs::path());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->failure.reason, "Corvane could not access its backup settings: no HOME");
    // TearDown forgets the entry for home_.data(), not this one.
    forget_automatic_backup_fallback(fs::path());
}

TEST_F(SnapshotScheduler, SevenDailySnapshotsAreKeptAfterARecordedOne)
{
    fs::create_directories(snapshots());
    // Nine older daily snapshots, each a copy of a valid snapshot.
    tick();
    auto first = dailies();
    ASSERT_EQ(first.size(), 1u);
    for (int day = 1; day <= 9; ++day) {
        // The day is padded to two digits, so day 1 gives 20240101T120000Z and the names sort by
        // date.
        std::string name = snapshot_file_name(SnapshotKind::daily(), fmt::format("202401{:02}T120000Z", day));
        fs::copy_file(snapshots() / first[0], snapshots() / name);
    }
    // Exactly a day later, which makes the second tick due.
    now_ += 86400;
    tick();
    auto kept = dailies();
    // One first snapshot, nine copies and one new one make eleven, so pruning has to remove four.
    EXPECT_EQ(kept.size(), 7u);
    // The oldest went first.
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.find("20240101") != n.npos; }), 0);
}

TEST_F(SnapshotScheduler, AStateThatCannotBeSavedKeepsTheSnapshotAndTheFailureInThisProcess)
{
    // A non-empty folder where the state file belongs: it reads as the
    // default state, and no file can be renamed onto it.
    fs::remove(home_.data() / kSnapshotStateFileName);
    fs::create_directories(home_.data() / kSnapshotStateFileName / "in-the-way");
    std::string out = tick();
    EXPECT_NE(out.find("[snapshots] tick: could not record last_daily_unix: "), std::string::npos) << out;
    EXPECT_EQ(dailies().size(), 1u);
    auto kept = automatic_backup_fallback(home_.data());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->failure.reason.rfind("The automatic backup was saved, but Corvane could not record its scheduler state: ", 0), 0u)
        << kept->failure.reason;
    // Settings sees the failure and no recorded time, and the next tick
    // writes another daily snapshot; up to ten are kept meanwhile.
    auto effective = load_effective_snapshot_state(home_.data());
    EXPECT_TRUE(effective.automatic_backup_failure);
    EXPECT_FALSE(effective.last_daily_unix);
    // Since no time can be recorded, these ticks are due although they are one second apart. With
    // the tick above that makes twelve snapshots, of which ten stay.
    for (int i = 0; i < 11; ++i) {
        now_ += 1;
        tick();
    }
    EXPECT_EQ(dailies().size(), 10u);
}

TEST_F(SnapshotScheduler, TheLoopTicksOnTheAsyncRuntimeAfterItsFirstDelay)
{
    // The loop outlives the test: its inputs hold their own copies.
    SnapshotTickInputs inputs;
    // Folder and database state are captured by value: the loop may still run when the fixture is
    // gone, and its shared_ptr keeps the DbState alive.
    inputs.data_folder = [folder = home_.data()]() -> std::expected<fs::path, std::string> { return folder; };
    inputs.db_state = [db = state_] { return db; };
    inputs.now = [] { return kNow; };
    // A first delay of 50 ms starts the tick soon, and the hour between ticks keeps a second one
    // out of the test.
    spawn_snapshot_loop(std::move(inputs), SnapshotLoopTiming{std::chrono::milliseconds(50), std::chrono::hours(1)});
    // The loop is never awaited; its first tick writes the snapshot.
    for (int i = 0; i < 400 && !saved_state().last_daily_unix; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(saved_state().last_daily_unix, kNow);
    EXPECT_EQ(dailies().size(), 1u);
}

} // namespace
} // namespace corvane::db
