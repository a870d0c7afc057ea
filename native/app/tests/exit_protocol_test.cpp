// The exit protocol: which requests may end the event loop, the page's
// answer timer, the exit sequence and the one-time clean-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "app/all_commands.h"
#include "base/async_runtime.h"
#include "app/exit_protocol.h"
#include "app/exit_requests.h"
#include "app/recovery_state.h"
#include "app/run_events.h"
#include "app/tests/recorders.h"
#include "ble_bridge/ble_bridge_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "db/tests/open_state_support.h"
#include "platform/file_lock.h"
#include "sidecar/sidecar_process_state.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using commands::Json;

// The second member stays empty, since the installers bound in these tests read at most the
// version.
updates::DownloadedUpdate downloaded_update(const std::string& version)
{
    return {updates::FoundUpdate{.version = version}, {}};
}

class ExitProtocolTest : public ::testing::Test {
protected:
    // Registers the states the clean-up looks up, but no databases. Their absence changes the
    // result: a window exit then ends at once, so a test about the page's answer must call
    // open_databases first.
    void SetUp() override
    {
        // Registered under the interface type, the one the exit code asks the registry for. The
        // fixture keeps its own pointer to read what was recorded.
        states.manage<ExitRequests>(exits);
        states.emplace<sidecar::SidecarProcessState>();
        bridge = std::make_shared<ble_bridge::BleBridgeState>();
        auto [tx, rx] = sidecar::make_channel<ble_bridge::DriverCommand>();
        // The sending end goes to the bridge state and the receiving end stays with the fixture,
        // so posted commands can be counted with no supervisor running to consume them.
        bridge->driver_tx.emplace(std::move(tx));
        driver_rx.emplace(std::move(rx));
        states.manage(bridge);
        // Short enough to keep the tests quick. The tests that expect silence wait 400 ms, four
        // times this value, so a timer that was going to fire has fired by then.
        protocol.answer_wait = 100ms;
    }

    void open_databases()
    {
        // A failed ASSERT_TRUE leaves only this helper, not the test that called it, so the test
        // would carry on without databases.
        auto state = db::testing::open_test_state(home.data(), keys);
        ASSERT_TRUE(state);
        states.manage(std::shared_ptr<db::DbState>(std::move(state)));
    }

    commands::AppHandle app() { return {states, events, context}; }

    // Blocks the calling thread until the coroutine has finished and rethrows what it threw. Call
    // it from a test thread, not from the executor, where get() could hold the very thread the
    // coroutine needs.
    void run_sequence(bool install, bool restart)
    {
        asio::co_spawn(runtime::async_executor(), run_exit_sequence(app(), install, restart, protocol),
                       asio::use_future)
            .get();
    }

    // Members are destroyed in reverse order, so the registry with the open databases goes before
    // the folder that holds their files.
    db::testing::TempHome home;
    platform::testing::MemoryKeychainStore keys;
    StateRegistry states;
    testing::RecordedEvents events;
    AppContext context;
    std::shared_ptr<testing::RecordedExits> exits = std::make_shared<testing::RecordedExits>();
    std::shared_ptr<ble_bridge::BleBridgeState> bridge;
    // Optional because the receiver exists only once SetUp has made the channel.
    std::optional<sidecar::Receiver<ble_bridge::DriverCommand>> driver_rx;
    // A running total: reading the channel consumes the commands, so the count has to outlive each
    // call to shutdowns().
    int shutdowns_seen = 0;
    // The Shutdown commands posted to the bridge supervisor so far.
    int shutdowns()
    {
        while (true) {
            // A deadline of now turns this into a drain that does not wait: it takes what is
            // already queued and returns at the first status other than Item. Commands of other
            // kinds are dropped uncounted.
            auto next = driver_rx->recv_until(std::chrono::steady_clock::now());
            if (next.status != sidecar::RecvStatus::Item) return shutdowns_seen;
            if (std::holds_alternative<ble_bridge::DriverCommand::Shutdown>(next.item->body)) ++shutdowns_seen;
        }
    }
    // Each test has a fixture of its own, so the flags and sequence numbers start afresh and one
    // test's clean-up cannot suppress another's.
    ExitProtocol protocol;
};

// One row of the guard's decision table: what is running, the status the exit event carries, and
// the expected answer. Proceed and cleans_up are separate because a restart during a running
// restore or exit proceeds without cleaning up.
struct GuardCase {
    const char* name;
    bool restore_running;
    bool exit_running;
    // Empty means that the event carries no status, which is a different case from status 0.
    std::optional<int> code;
    RunExit expected;
    bool cleans_up;
};

class RunEventGuard : public ExitProtocolTest, public ::testing::WithParamInterface<GuardCase> {};

// With nothing running, each status proceeds and cleans up. While a restore or an exit sequence
// runs, the restart status alone gets through, and it must leave the clean-up undone.
TEST_P(RunEventGuard, DecidesAndCleansUpOnlyWhenTheExitProceedsUnguarded)
{
    const auto& c = GetParam();
    auto recovery = std::make_shared<RecoveryState>(
        std::filesystem::path(), StartupFailureCause::plain(StartupFailureKind::AnotherInstance), -1);
    recovery->restore_in_progress = c.restore_running;
    states.manage(recovery);
    // Set directly, so the guard sees a sequence in progress without one really running alongside
    // the test.
    protocol.in_progress = c.exit_running;

    EXPECT_EQ(handle_run_event(states, c.code, protocol), c.expected);
    EXPECT_EQ(protocol.cleanup_done.load(), c.cleans_up);
    // One clean-up posts one Shutdown, so this checks that the work was done and not merely that
    // the flag was set.
    EXPECT_EQ(shutdowns(), c.cleans_up ? 1 : 0);
}

// Trace of exit_restart: in_progress is true and the status is kRestartExitCode, so the answer is
// Proceed, cleanup_done stays false and no Shutdown is posted. The last argument turns each row's
// name into the test's name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunEventGuard,
    ::testing::Values(GuardCase{"nothing_running_no_code", false, false, std::nullopt, RunExit::Proceed, true},
                      GuardCase{"nothing_running_status_0", false, false, 0, RunExit::Proceed, true},
                      GuardCase{"nothing_running_restart", false, false, kRestartExitCode, RunExit::Proceed, true},
                      GuardCase{"restore_no_code", true, false, std::nullopt, RunExit::Prevent, false},
                      GuardCase{"restore_status_0", true, false, 0, RunExit::Prevent, false},
                      GuardCase{"restore_restart", true, false, kRestartExitCode, RunExit::Proceed, false},
                      GuardCase{"exit_no_code", false, true, std::nullopt, RunExit::Prevent, false},
                      GuardCase{"exit_status_1", false, true, 1, RunExit::Prevent, false},
                      GuardCase{"exit_restart", false, true, kRestartExitCode, RunExit::Proceed, false},
                      GuardCase{"both_restart", true, true, kRestartExitCode, RunExit::Proceed, false},
                      GuardCase{"both_status_0", true, true, 0, RunExit::Prevent, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard reads the restore flag at each event, and a prevented exit leaves nothing behind: the
// same call with status 0 is refused first and accepted once the flag is down.
TEST_F(ExitProtocolTest, AFinishedRestoreLetsTheNextExitCleanUpAndEnd)
{
    auto recovery = std::make_shared<RecoveryState>(
        std::filesystem::path(), StartupFailureCause::plain(StartupFailureKind::AnotherInstance), -1);
    recovery->restore_in_progress = true;
    states.manage(recovery);
    EXPECT_EQ(handle_run_event(states, 0, protocol), RunExit::Prevent);
    recovery->restore_in_progress = false;
    EXPECT_EQ(handle_run_event(states, 0, protocol), RunExit::Proceed);
    EXPECT_TRUE(protocol.cleanup_done);
}

// Without a registered database state no question is put to the page. request_seq staying at 0
// shows that no request was numbered, so there is no answer to wait for.
TEST_F(ExitProtocolTest, WithoutDatabasesAQuitEndsAtOnceAndTellsThePageNothing)
{
    request_window_exit(app(), protocol);
    ASSERT_TRUE(exits->wait_for(1));
    EXPECT_EQ(exits->seen(), std::vector<int>{0});
    EXPECT_EQ(events.count("app-exit-requested"), 0u);
    EXPECT_EQ(protocol.request_seq, 0u);
}

// Each request raises request_seq by one, here to 2, and an acknowledgement takes over the latest
// number. That is why a single answer also silences the timer of request 1.
TEST_F(ExitProtocolTest, AnAcknowledgedRequestIsLeftToThePage)
{
    open_databases();
    request_window_exit(app(), protocol);
    request_window_exit(app(), protocol);
    EXPECT_EQ(events.count("app-exit-requested"), 2u);
    // One acknowledgement after both requests covers both.
    ack_exit_request(protocol);
    EXPECT_EQ(protocol.ack_seq, 2u);
    EXPECT_FALSE(exits->wait_for(1, 400ms));
}

TEST_F(ExitProtocolTest, AnUnansweredRequestEndsTheApplicationAfterTheWait)
{
    open_databases();
    // Read before the request is made, so the measured time includes the whole wait and cannot
    // come out shorter than it.
    const auto asked = std::chrono::steady_clock::now();
    request_window_exit(app(), protocol);
    ASSERT_TRUE(exits->wait_for(1));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, protocol.answer_wait);
    EXPECT_EQ(exits->seen(), std::vector<int>{0});
}

// An acknowledgement raises ack_seq to request_seq but never lowers it: with request 5 and
// acknowledged 7 the result stays 7. Eight threads then acknowledge request 9 at once, starting
// from 0, and must settle on exactly 9.
TEST_F(ExitProtocolTest, AcknowledgementsNeverLowerTheAcknowledgedNumber)
{
    protocol.request_seq = 5;
    protocol.ack_seq = 7; // raised by a later request's answer
    ack_exit_request(protocol);
    EXPECT_EQ(protocol.ack_seq, 7u);
    std::vector<std::thread> racing;
    protocol.ack_seq = 0;
    protocol.request_seq = 9;
    for (int i = 0; i < 8; ++i) racing.emplace_back([this] { ack_exit_request(protocol); });
    for (auto& t : racing) t.join();
    EXPECT_EQ(protocol.ack_seq, 9u);
}

// A save the page started before the timer ran out is not cut off: the exit
// waits for the call, then ends.
TEST_F(ExitProtocolTest, AnUnansweredRequestWaitsForACallInFlight)
{
    open_databases();
    // Static, so the specs stay valid for as long as the table or a running call may refer to
    // them.
    static const commands::CommandSpec specs[] = {{"slow_save", commands::Mode::Task}};
    commands::CommandTable table(specs);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> saved{false};
    // Holds the call open until the test sets release, then notes that the body ran to its end.
    table.bind("slow_save", commands::Mode::Task, [&] {
        released.wait();
        saved = true;
    });
    corvane::testing::CallRecorder recorder;
    // Dispatched before the exit is requested, so the call is already counted as in flight when
    // the timer runs out.
    ASSERT_TRUE(commands::dispatch_command_in(table, app(), recorder.call("slow_save")));

    request_window_exit(app(), protocol);
    // The timer ends after 100 ms and this waits 400 ms, so by now the unfinished call is the one
    // thing holding the exit back.
    EXPECT_FALSE(exits->wait_for(1, protocol.answer_wait + 300ms)) << "ended with a save in flight";
    release.set_value();
    ASSERT_TRUE(exits->wait_for(1));
    // Read after the exit was recorded, so a true value shows that the save finished first.
    EXPECT_TRUE(saved);
    EXPECT_EQ(exits->seen(), std::vector<int>{0});
}

TEST_F(ExitProtocolTest, TheSequenceRunsOnceUnderRacingRequestsAndCleansUpOnce)
{
    // The first sequence installs an update that takes until released; every
    // request that arrives meanwhile is ignored.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> installs{0};
    // Needed to reach the installer at all: when no bundle is found the sequence leaves the update
    // alone.
    protocol.updates.find_app_bundle = [] { return std::optional<std::filesystem::path>("/opt/Corvane.app"); };
    // Blocks inside the install step, which keeps in_progress set while the racing threads run.
    protocol.updates.install = [&](const updates::DownloadedUpdate&) -> std::expected<void, std::string> {
        ++installs;
        released.wait();
        return {};
    };
    states.emplace<updates::PendingUpdate>();
    states.try_get<updates::PendingUpdate>()->downloaded = downloaded_update("1.0.5");

    // Started without waiting, because the test thread has to release the installer later. The
    // result is collected by first.get().
    auto first = asio::co_spawn(runtime::async_executor(), run_exit_sequence(app(), true, false, protocol),
                                asio::use_future);
    while (installs.load() == 0) std::this_thread::sleep_for(1ms);
    std::vector<std::thread> racing;
    for (int i = 0; i < 8; ++i) {
        racing.emplace_back([this, i] {
            // Even threads start a sequence, with a restart for 0 and 4; odd threads call the
            // clean-up directly. A request that was wrongly let through would show up as a second
            // install, a restart or a second Shutdown.
            if (i % 2 == 0) run_sequence(true, i % 4 == 0);
            else exit_cleanup(states, protocol);
        });
    }
    // Joined before the release on purpose: an ignored request must return at once, and one that
    // waited for the running sequence would hang here.
    for (auto& t : racing) t.join();
    EXPECT_TRUE(exits->seen().empty());
    release.set_value();
    first.get();

    EXPECT_EQ(installs.load(), 1);
    EXPECT_EQ(shutdowns(), 1);
    EXPECT_EQ(exits->seen(), std::vector<int>{0});
    EXPECT_EQ(exits->restarts, 0);
    // The flag has to be down again when the sequence is over, since the guard refuses an exit
    // with status 0 while it is set.
    EXPECT_FALSE(protocol.in_progress);
    // The sequence takes the download out of the state, so a later run finds nothing to install
    // again.
    EXPECT_FALSE(states.try_get<updates::PendingUpdate>()->downloaded.has_value());
}

// The conditions for installing at exit. The installer may run only with a bundle, a finished
// download and no copy needed; restart changes how the sequence ends, not whether it installs.
struct InstallCase {
    const char* name;
    bool bundle;
    bool pending; // downloaded; otherwise only found by a check
    bool needs_copy;
    bool restart;
    int installs;
};

class ExitSequenceInstall : public ExitProtocolTest, public ::testing::WithParamInterface<InstallCase> {};

// The installer in this test always fails, so each row that reaches it also proves that a failed
// install does not stop the quit or the restart.
TEST_P(ExitSequenceInstall, InstallsOnlyWhatItMayAndAlwaysEnds)
{
    const auto& c = GetParam();
    int installs = 0;
    // In the no_bundle row the protocol keeps the finder it was built with.
    if (c.bundle) protocol.updates.find_app_bundle = [] { return std::optional<std::filesystem::path>("/b"); };
    protocol.updates.needs_copy_to_applications = [&](const auto&) { return c.needs_copy; };
    std::vector<std::string> recorded_waiting;
    protocol.updates.record_update_waiting = [&](const std::string& version) -> std::expected<void, std::string> {
        recorded_waiting.push_back(version);
        return {};
    };
    std::vector<std::string> installed_versions;
    // Like the application's installer, this one owns a text of its own: the
    // sequence must hand it to the blocking pool without freeing it twice.
    protocol.updates.install = [&, identifier = std::string(64, 'x')](const updates::DownloadedUpdate& downloaded)
        -> std::expected<void, std::string> {
        ++installs;
        // 64 characters do not fit a string's internal buffer, so the text lives on the heap and a
        // bad hand-over of the callable would damage it visibly.
        EXPECT_EQ(identifier, std::string(64, 'x'));
        installed_versions.push_back(downloaded.update.version);
        return std::unexpected(std::string("disk full"));
    };
    auto& pending = states.emplace<updates::PendingUpdate>();
    // A found update that was never downloaded is never installed.
    pending.update = updates::FoundUpdate{.version = "1.0.6"};
    if (c.pending) pending.downloaded = downloaded_update("1.0.5");

    run_sequence(true, c.restart);
    EXPECT_EQ(installs, c.installs);
    // Cleaned up before installing only; the final exit cleans up otherwise.
    EXPECT_EQ(shutdowns(), c.installs);
    EXPECT_EQ(exits->restarts, c.restart ? 1 : 0);
    // A restart is counted in restarts and not listed among the plain exits, so the list is empty
    // in that case.
    EXPECT_EQ(exits->seen(), c.restart ? std::vector<int>{} : std::vector<int>{0});
    // Without a bundle the update is not even taken; one that must wait for
    // the copy into ~/Applications stays downloaded and is recorded for the
    // next start's offer.
    const bool waits = c.pending && c.bundle && c.needs_copy;
    EXPECT_EQ(pending.downloaded.has_value(), c.pending && (!c.bundle || waits));
    EXPECT_TRUE(pending.update.has_value());
    // Built as count and value: one install gives {"1.0.5"}, none gives an empty list. The merely
    // found 1.0.6 can therefore never pass.
    EXPECT_EQ(installed_versions, std::vector<std::string>(c.installs, "1.0.5"));
    EXPECT_EQ(recorded_waiting, waits ? std::vector<std::string>{"1.0.5"} : std::vector<std::string>{});
}

// Trace of needs_copy: the bundle is found and 1.0.5 is downloaded, but the copy is still due. The
// installer does not run, no Shutdown is posted, the exit has status 0, the download is kept and
// 1.0.5 is recorded as waiting.
INSTANTIATE_TEST_SUITE_P(Cases, ExitSequenceInstall,
                         ::testing::Values(InstallCase{"no_bundle", false, true, false, false, 0},
                                           InstallCase{"nothing_pending", true, false, false, false, 0},
                                           InstallCase{"needs_copy", true, true, true, false, 0},
                                           InstallCase{"failing_install_still_quits", true, true, false, false, 1},
                                           InstallCase{"restart_after_install", true, true, false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitProtocolTest, CleanUpKillsTheEngineAndRemovesDictationLeftovers)
{
    // A stand-in engine that would run for a minute.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does nothing but exec or _exit. The test process has other threads, whose locks
    // may be held in the copy, and _exit skips the parent's exit handlers and buffered output.
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", nullptr);
        ::_exit(127);
    }
    auto engine = states.try_get<sidecar::SidecarProcessState>();
    // Must be the folder the pid file is written to below, or the clean-up would look for it
    // elsewhere.
    engine->settings.pid_folder = home.tmp();
    engine->process.child = std::make_shared<sidecar::ChildProcess>(child);
    engine->process.run_state = sidecar::SidecarRunState::Running;
    std::ofstream(home.tmp() / "corvane-infer.pid") << child;
    const auto temp = home.data() / "temp";
    std::filesystem::create_directories(temp);
    // The first two names share the prefix that marks dictation leftovers, one of them without an
    // extension. The third lies in the same folder and has to survive.
    for (const char* name : {"corvane_dictation_1.wav", "corvane_dictation_x", "keep_me.wav"})
        std::ofstream(temp / name) << "x";

    exit_cleanup(states, protocol);
    // The second call must change nothing, which the single Shutdown at the end confirms.
    exit_cleanup(states, protocol);

    EXPECT_FALSE(engine->process.child);
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // waited for still exists, so -1 shows that the engine was also reaped.
    EXPECT_EQ(::kill(child, 0), -1) << "the engine still runs";
    // Stopped before the kill, so the engine's closing output is no crash
    // and starts no engine that would outlive the application.
    EXPECT_EQ(engine->process.run_state, sidecar::SidecarRunState::Stopped);
    EXPECT_FALSE(std::filesystem::exists(home.tmp() / "corvane-infer.pid"));
    EXPECT_FALSE(std::filesystem::exists(temp / "corvane_dictation_1.wav"));
    EXPECT_FALSE(std::filesystem::exists(temp / "corvane_dictation_x"));
    EXPECT_TRUE(std::filesystem::exists(temp / "keep_me.wav"));
    EXPECT_EQ(shutdowns(), 1);
}

TEST_F(ExitProtocolTest, QuitAndRestartRefuseAMissingOrIllTypedInstallFlag)
{
    corvane::testing::CallRecorder recorder;
    const auto& table = commands::production_command_table();
    // A true result only says that the table took the call; the refusal arrives as a reply with ok
    // set to false.
    ASSERT_TRUE(commands::dispatch_command_in(table, app(), recorder.call("quit_app", Json::object())));
    ASSERT_TRUE(commands::dispatch_command_in(table, app(), recorder.call("restart_app", Json{{"install", "yes"}})));
    ASSERT_TRUE(recorder.wait_for(2));
    std::vector<std::string> texts;
    for (const auto& reply : recorder.replies()) {
        EXPECT_FALSE(reply.ok);
        texts.push_back(reply.value.get<std::string>());
    }
    // The two replies may arrive in either order, so they are sorted before the comparison.
    std::ranges::sort(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "invalid args `install` for command `quit_app`: command quit_app missing required key install",
                         "invalid args `install` for command `restart_app`: invalid type: string \"yes\", expected a boolean"}));
    EXPECT_TRUE(exits->seen().empty());
    EXPECT_FALSE(protocol.in_progress);
}

// The instance lock must never reach a helper or a restarted copy.
TEST(InstanceLock, IsNotInheritedByStartedPrograms)
{
    db::testing::TempHome home;
    auto locked = platform::try_lock_file(home.data(), "instance.lock", 1, std::chrono::milliseconds(1));
    auto* held = std::get_if<platform::FileLocked>(&locked);
    ASSERT_NE(held, nullptr);
    // The kernel closes a descriptor with this flag at exec, so a started program does not receive
    // it. A plain fork without exec would still carry a copy.
    EXPECT_TRUE(::fcntl(held->descriptor, F_GETFD) & FD_CLOEXEC);
    ::close(held->descriptor);
}

} // namespace
} // namespace corvane::app
