// The bridge supervisor with the stand-in helper over real pipes and a clock
// moved by hand: the restart policy and its exact back-off series, the lines
// held while the helper is down, the connect watchdog, a flooding helper,
// and no helper process left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/tests/log_capture.h"
#include "ble_bridge/bridge_commands.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "phone_link.h"

namespace corvane::ble_bridge {
namespace {

using namespace testing;

// One row of the transition table: the phase and event that go in, the phase and action that must
// come out.
struct StepCase {
    SupervisorPhase phase;
    StepEvent event;
    SupervisorPhase next;
    StepAction action;
};

TEST(SupervisorStep, FollowsTheRestartTable)
{
    using P = SupervisorPhase;
    using E = StepEvent;
    using A = StepAction;
    // Kill is expected where a helper process may exist, in Spawning and Running; a shutdown from
    // Idle or BackingOff has nothing to kill. The rows that keep their phase cover events that
    // come at the wrong time, such as Ready in Idle or an elapsed back-off after shutdown, which
    // must start nothing.
    const StepCase cases[] = {
        {P::Idle, E::Ensure, P::Spawning, A::Spawn},          {P::Idle, E::Shutdown, P::ShuttingDown, A::None},
        {P::Idle, E::Ready, P::Idle, A::None},                {P::Spawning, E::Ready, P::Running, A::None},
        {P::Spawning, E::Exited, P::BackingOff, A::BackOff},  {P::Spawning, E::Shutdown, P::ShuttingDown, A::Kill},
        {P::Spawning, E::Ensure, P::Spawning, A::None},       {P::Running, E::Exited, P::BackingOff, A::BackOff},
        {P::Running, E::Shutdown, P::ShuttingDown, A::Kill},  {P::Running, E::Ensure, P::Running, A::None},
        {P::Running, E::Ready, P::Running, A::None},          {P::BackingOff, E::BackoffElapsed, P::Spawning, A::Spawn},
        {P::BackingOff, E::Ensure, P::BackingOff, A::None},   {P::BackingOff, E::Shutdown, P::ShuttingDown, A::None},
        {P::ShuttingDown, E::Ensure, P::ShuttingDown, A::None},
        {P::ShuttingDown, E::BackoffElapsed, P::ShuttingDown, A::None},
    };
    for (const StepCase& c : cases) {
        // A fresh state for each row with just the phase set, so no failure count carries over
        // from the row before.
        SupervisorState state;
        state.phase = c.phase;
        const StepOutcome outcome = supervisor_step(state, c.event);
        EXPECT_EQ(state.phase, c.next) << phase_word(c.phase) << " " << static_cast<int>(c.event);
        EXPECT_EQ(outcome.action, c.action) << phase_word(c.phase) << " " << static_cast<int>(c.event);
        // A step is announced when the phase changes or a back-off begins. Running with another
        // Ensure is neither, so it stays silent.
        EXPECT_EQ(outcome.announce, c.next != c.phase || c.action == A::BackOff);
    }
}

TEST(SupervisorStep, BacksOffOneTwoFourEightSixteenThenThirtySecondsAndReadyStartsOver)
{
    SupervisorState state;
    state.phase = SupervisorPhase::Spawning;
    std::vector<long> waits;
    // Each round is an exit followed by the end of its wait, which puts the state back in
    // Spawning. No Ready comes in between, so the failures add up: the wait doubles from 1 s to 16
    // s, and the sixth, which would be 32 s, is cut to 30 s.
    for (int i = 0; i < 8; ++i) {
        supervisor_step(state, StepEvent::Exited);
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(state.wait).count());
        EXPECT_EQ(state.attempt, static_cast<std::uint32_t>(i + 1));
        supervisor_step(state, StepEvent::BackoffElapsed);
    }
    EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    // The loop left the state in Spawning, so Ready moves it to Running and clears the failure
    // count. The exit that follows is attempt 1 with a wait of 1000 ms again, not attempt 9.
    supervisor_step(state, StepEvent::Ready);
    supervisor_step(state, StepEvent::Exited);
    EXPECT_EQ(state.attempt, 1u);
    EXPECT_EQ(driver_status_payload(state), (Json{{"phase", "backing_off"}, {"attempt", 1}, {"wait_ms", 1000}}));

    // At the largest 32-bit value one more failure must not wrap the count to 0, which would bring
    // the wait back down to a second. The count stays at its maximum and the wait at 30 s.
    state.consecutive_failures = std::numeric_limits<std::uint32_t>::max();
    state.phase = SupervisorPhase::Running;
    supervisor_step(state, StepEvent::Exited);
    EXPECT_EQ(state.attempt, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(state.wait, std::chrono::seconds(30));
}

// The phases and back-off numbers the supervisor announced, in order.
std::vector<std::string> announced(BridgeHarness& bridge)
{
    // Turns each status into one short string, so a whole run can be compared as a list. The third
    // failure in a row reads "backing_off 3/4000", attempt then milliseconds; a status without
    // wait_ms is its phase alone.
    std::vector<std::string> out;
    for (const Json& status : bridge.driver_statuses()) {
        std::string text = status["phase"];
        if (status.contains("wait_ms"))
            text += " " + std::to_string(status["attempt"].get<int>()) + "/" + std::to_string(status["wait_ms"].get<int>());
        out.push_back(text);
    }
    return out;
}

TEST(BridgeSupervisor, AMissingHelperIsRetriedWithTheWholeBackOffSeriesUntilShutdown)
{
    BridgeHarness bridge;
    // The supervisor is pointed at a folder of the test's own in which there is no helper, so
    // every spawn fails at once and leads straight to a back-off.
    bridge.start(test_folder("missing"));
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    const std::vector<long> expected{1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The supervisor runs on its own thread. Moving the clock before its timer exists would
        // count that time for nothing, and the timer would then never come due. Waiting for timer
        // number i + 1 keeps the two in step.
        ASSERT_TRUE(bridge.clock->wait_for_started(i + 1));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(bridge.clock->delays()[i]).count(), expected[i]);
        if (i == 2) {
            // Ensure while backing off neither spawns nor cuts the wait short.
            bridge.post(DriverCommand{DriverCommand::Ensure{}});
            // The third wait is 4000 ms. After 3999 ms the timer must still be pending, and the
            // last millisecond lets it fire. Had the Ensure started a helper, the announced list
            // below would show an extra "spawning".
            bridge.clock->advance(std::chrono::milliseconds(expected[i]) - 1ms);
            EXPECT_EQ(bridge.clock->pending(), 1u);
            bridge.clock->advance(1ms);
            continue;
        }
        bridge.clock->advance(std::chrono::milliseconds(expected[i]));
    }
    // The eighth timer starts after the eighth failure, so by now the list holds the full series,
    // with its last wait of 30 s not yet over.
    ASSERT_TRUE(bridge.clock->wait_for_started(expected.size() + 1));
    EXPECT_EQ(announced(bridge),
              (std::vector<std::string>{"spawning", "backing_off 1/1000", "spawning", "backing_off 2/2000", "spawning",
                                        "backing_off 3/4000", "spawning", "backing_off 4/8000", "spawning",
                                        "backing_off 5/16000", "spawning", "backing_off 6/30000", "spawning",
                                        "backing_off 7/30000", "spawning", "backing_off 8/30000"}));

    // Shutdown during the back-off: the timer still fires, nothing starts.
    bridge.post(DriverCommand{DriverCommand::Shutdown{}});
    // After the join the supervisor thread has ended, so the 30 s that follow run out with nobody
    // left to start a helper. A later Ensure is answered with the closed channel instead of being
    // queued unseen.
    bridge.supervisor.join();
    bridge.clock->advance(30s);
    EXPECT_EQ(announced(bridge).back(), "shutting_down");
    EXPECT_EQ(send_driver_command(bridge.bridge, DriverCommand{DriverCommand::Ensure{}}).error(),
              "Failed to send driver command: channel closed");
}

TEST(BridgeSupervisor, AHelperThatCrashesBeforeReadyBacksOffLongerEachTimeAndLeavesNoProcess)
{
    // The variables must be set before a helper is spawned, as it inherits them. Declared before
    // the bridge, this object also outlives it.
    HelperEnvironment faults{{"CORVANE_BLE_HELPER_FAULT", "crash"}};
    BridgeHarness bridge;
    bridge.start();
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    const long waits[] = {1000, 2000, 4000, 8000};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        const long wait = waits[i];
        ASSERT_TRUE(bridge.clock->wait_for_started(i + 1));
        // One timer runs at a time here, so the newest delay is the one for the crash just seen.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(bridge.clock->delays().back()).count(), wait);
        // Each crashed helper has been collected before the next starts.
        EXPECT_TRUE(wait_until([] { return helper_children() == 0; }));
        bridge.clock->advance(std::chrono::milliseconds(wait));
    }
    // The fifth wait of 16 s is started but never run out, so stop() is called here in the middle
    // of a back-off.
    ASSERT_TRUE(bridge.clock->wait_for_started(5));
    EXPECT_EQ(announced(bridge), (std::vector<std::string>{"spawning", "backing_off 1/1000", "spawning",
                                                           "backing_off 2/2000", "spawning", "backing_off 3/4000",
                                                           "spawning", "backing_off 4/8000", "spawning",
                                                           "backing_off 5/16000"}));
    bridge.stop();
}

TEST(BridgeSupervisor, AHelperThatDiesAfterReadyStartsTheCountAgain)
{
    HelperEnvironment faults{{"CORVANE_BLE_HELPER_FAULT", "crash_after_ready"}};
    BridgeHarness bridge;
    bridge.start();
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    // The helper reports ready before it dies, and that clears the failure count. The second wait
    // is therefore 1000 ms again, where a crash before ready would have given 2000 ms.
    ASSERT_TRUE(bridge.clock->wait_for_started(1));
    bridge.clock->advance(1s);
    ASSERT_TRUE(bridge.clock->wait_for_started(2));
    EXPECT_EQ(announced(bridge), (std::vector<std::string>{"spawning", "running", "backing_off 1/1000", "spawning",
                                                           "running", "backing_off 1/1000"}));
    bridge.stop();
}

TEST(BridgeSupervisor, LinesHeldWhileTheHelperIsDownReachItAfterTheUnpinLineInOrder)
{
    corvane::testing::LogCapture log;
    const fs::path folder = test_folder("held");
    HelperEnvironment env{{"CORVANE_BLE_HELPER_RECORD", (folder / "received").string()}};
    BridgeHarness bridge;
    // start() brings up the supervisor but no helper; that takes an Ensure. Lines posted until
    // then have to be held.
    bridge.start();
    // 33 lines while nothing runs: the oldest (no JSON) is dropped at the cap.
    bridge.post_line("not json");
    std::vector<std::string> sent;
    for (int i = 1; i <= 32; ++i) {
        // The number in each probe makes it distinct, so a lost, doubled or swapped line shows in
        // the comparison. The 32 probes fill the cap exactly, which pushes out the line posted
        // before them.
        sent.push_back(Json{{"type", "probe"}, {"n", i}}.dump());
        bridge.post_line(sent.back());
    }
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    ASSERT_TRUE(wait_until([&] { return file_lines(folder / "received").size() >= 33; }));
    std::vector<std::string> received = file_lines(folder / "received");
    // One pin line written by the supervisor itself plus the 32 held probes.
    ASSERT_EQ(received.size(), 33u);
    // No phone is paired here, so the pin line carries a null device id. It must come before the
    // held lines, so that the helper knows its pin before it acts on anything else.
    EXPECT_EQ(received.front(), R"({"type":"set_pin","device_id":null})");
    EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.end()), sent);

    // Running: a line goes straight through.
    bridge.post_line(R"({"type":"close_session"})");
    ASSERT_TRUE(wait_until([&] { return file_lines(folder / "received").size() == 34; }));
    EXPECT_EQ(file_lines(folder / "received").back(), R"({"type":"close_session"})");
    bridge.stop();
    // The dropped line was "not json": eight bytes, and no type to report as it does not parse.
    EXPECT_NE(log.text().find("pending_outbound at cap (32); dropping oldest: type=None bytes=8"), std::string::npos);
    EXPECT_NE(log.text().find("[corvane-ble-helper] stand-in helper started"), std::string::npos);
}

TEST(BridgeSupervisor, ASessionClosedWhileTheHelperIsDownDiscardsTheHeldLinesAndAPairedPhoneIsPinned)
{
    const fs::path folder = test_folder("closed");
    HelperEnvironment env{{"CORVANE_BLE_HELPER_RECORD", (folder / "received").string()}};
    BridgeHarness bridge;
    {
        std::lock_guard guard(bridge.bridge.seams_lock);
        // The supervisor asks this function for the paired phone when it starts a helper, so it is
        // set before start(). The quotes in the name check that the pin line is escaped as JSON.
        bridge.bridge.seams.pinned_device = [](std::string&) { return PairedDevice{"phone-7", "Ana's \"phone\""}; };
    }
    bridge.start();
    bridge.post_line(R"({"type":"stale"})");
    // Sits between two held lines: the one before it belongs to the closed session and is dropped,
    // the one after it must still arrive.
    bridge.post(DriverCommand{DriverCommand::SessionClosed{}});
    bridge.post_line(R"({"type":"close_session"})");
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    ASSERT_TRUE(wait_until([&] { return file_lines(folder / "received").size() >= 2; }));
    EXPECT_EQ(file_lines(folder / "received"),
              (std::vector<std::string>{R"({"device_id":"phone-7","name":"Ana's \"phone\"","type":"set_pin"})",
                                        R"({"type":"close_session"})"}));
    bridge.stop();
}

TEST(BridgeSupervisor, TheWatchdogKillsAHelperWithNoPhoneTenSecondsAfterTheLastSessionOpen)
{
    corvane::testing::LogCapture log;
    BridgeHarness bridge;
    // Atomic because the notice is counted on a supervisor thread while the test reads it.
    std::atomic<int> ticks{0};
    {
        std::lock_guard guard(bridge.bridge.seams_lock);
        bridge.bridge.seams.puller_notice = [&](const BridgeApp&, PullerNotice notice) {
            if (notice.kind == PullerNotice::Kind::Tick) ++ticks;
        };
    }
    bridge.start();
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    // The two announcements are "spawning" and "running". The session is opened after that, so the
    // watchdog is timed with a helper that is up.
    ASSERT_TRUE(wait_until([&] { return announced(bridge).size() == 2; }));
    ASSERT_EQ(announced(bridge).back(), "running");
    bridge.post(DriverCommand{DriverCommand::SessionOpened{}});
    ASSERT_TRUE(bridge.clock->wait_for_started(1));
    bridge.clock->advance(5s);
    // Opened again: the deadline moves to 15 s.
    bridge.post(DriverCommand{DriverCommand::SessionOpened{}});
    // The second open starts a timer of its own and leaves the first one running. With the clock
    // at 5 s, the new one is due at 15 s.
    ASSERT_TRUE(bridge.clock->wait_for_started(2));
    bridge.clock->advance(5s);
    // The first timer fires at 10 s and finds the deadline moved, so nothing is killed. The tick
    // tells the test that the timer has been dealt with; without that wait the two checks below
    // could pass simply by being early.
    ASSERT_TRUE(wait_until([&] { return ticks.load() == 1; }));
    EXPECT_TRUE(bridge.connection().bridge_running);
    EXPECT_EQ(announced(bridge).back(), "running");
    bridge.clock->advance(5s);
    ASSERT_TRUE(wait_until([&] { return announced(bridge).size() == 3; }));
    // At 15 s the helper is killed, and its exit goes through the ordinary back-off. It had
    // reported ready, so this is attempt 1.
    EXPECT_EQ(announced(bridge).back(), "backing_off 1/1000");
    EXPECT_EQ(ticks.load(), 2);
    EXPECT_FALSE(bridge.connection().bridge_running);
    bridge.stop();
    EXPECT_NE(log.text().find("watchdog deadline expired — no Connected edge within 10s of session open; killing helper"),
              std::string::npos);
}

TEST(BridgeSupervisor, APhoneConnectingThroughTheStandInDisarmsTheWatchdogAndItsCommandsReachTheirOwner)
{
    const fs::path folder = test_folder("phone");
    const fs::path socket = folder / "link.sock";
    HelperEnvironment env{{"CORVANE_BLE_HELPER_SOCKET", socket.string()}};
    BridgeHarness bridge;
    // The inbound command arrives on a supervisor thread, so the list is written and read under
    // this lock.
    std::mutex commands_lock;
    std::vector<std::string> commands;
    std::atomic<int> ticks{0};
    {
        std::lock_guard guard(bridge.bridge.seams_lock);
        bridge.bridge.seams.inbound_command = [&](const BridgeApp&, std::uint64_t, std::vector<std::uint8_t> payload) {
            std::lock_guard commands_guard(commands_lock);
            commands.emplace_back(payload.begin(), payload.end());
        };
        bridge.bridge.seams.puller_notice = [&](const BridgeApp&, PullerNotice notice) {
            if (notice.kind == PullerNotice::Kind::Tick) ++ticks;
        };
    }
    bridge.start();
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    ASSERT_TRUE(wait_until([&] { return announced(bridge).size() == 2; }));
    bridge.post(DriverCommand{DriverCommand::SessionOpened{}});
    ASSERT_TRUE(bridge.clock->wait_for_started(1));

    // The deadline is in real time, not on the hand-moved clock, because the helper is a real
    // process that has to open its socket first.
    auto phone = phone_sim::PhoneLink::connect(socket, {}, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    const std::string command = R"({"v":2,"cmd":"request_state"})";
    ASSERT_TRUE(phone->send_command(command));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard guard(commands_lock);
        return commands.size() == 1;
    }));
    EXPECT_EQ(commands.front(), command);
    // The link is recorded before the command is handed on, so once the command has been seen the
    // record can be read without another wait.
    const ConnectionRecord record = bridge.connection();
    EXPECT_TRUE(record.connected);
    EXPECT_EQ(record.device_id, "sim-phone-1");
    EXPECT_EQ(record.connection_id, "conn-1");
    EXPECT_TRUE(record.checkout_capable);
    EXPECT_EQ(record.data_plane, DataPlane::Gatt);

    // The Connected edge came before the command: the watchdog is off.
    bridge.clock->advance(10s);
    // The timer still fires and ticks at 10 s, but with a phone connected it must leave the helper
    // running.
    ASSERT_TRUE(wait_until([&] { return ticks.load() == 1; }));
    EXPECT_TRUE(bridge.connection().bridge_running);

    // A line for the phone goes through the helper to the simulator.
    bridge.post_line(R"({"type":"close_session"})");
    auto got = phone->next_line(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(got.has_value());
    // Compared as parsed JSON, so the order of keys on the wire does not matter.
    EXPECT_EQ(*got, Json::parse(R"({"type":"close_session"})"));

    // The phone goes away: the link is reported down.
    phone->close();
    ASSERT_TRUE(wait_until([&] { return !bridge.connection().connected; }));
    ASSERT_TRUE(wait_until([&] { return bridge.events.count("companion:connected") == 1; }));
    EXPECT_EQ(companion_status(bridge.bridge)["connected"], false);
    bridge.stop();
}

// Reads this process's resident memory from the VmRSS line, whose value is in KiB. stol skips the
// blanks after the label and stops at the unit. If there is no such line the result is -1.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

TEST(BridgeSupervisor, AFloodingHelperIsReadWithFlatMemoryAndItsNextLineStillCounts)
{
    corvane::testing::LogCapture log;
    HelperEnvironment env{{"CORVANE_BLE_HELPER_FAULT", "flood"},
                           {"CORVANE_BLE_HELPER_FLOOD_LINES", "2"},
                           {"CORVANE_BLE_HELPER_FLOOD_BYTES", std::to_string(128 << 20)},
                           {"CORVANE_BLE_HELPER_FLOOD_READY", "20"}};
    BridgeHarness bridge;
    bridge.start();
    // Taken after the supervisor is up and before the helper starts, so the difference measures
    // what reading the flood costs.
    const long before = resident_kib();
    bridge.post(DriverCommand{DriverCommand::Ensure{}});
    // The helper reports this state after its flood, so seeing it proves that the reader got past
    // the oversized lines and still takes the next good one. The longer limit allows for 256 MiB
    // going through a pipe.
    ASSERT_TRUE(wait_until([&] { return bridge.connection().helper_state == "after_flood"; }, 60s));
    const long after = resident_kib();
    // Two lines of 128 MiB and 20,000 "ready" lines came in; what stays is
    // about one capped line of 8 MiB (more under ThreadSanitizer, whose
    // shadow memory grows with it), never one whole line.
    EXPECT_LT(after - before, 96 * 1024) << "before " << before << " KiB, after " << after << " KiB";
    // A line that is too long is logged and dropped; it does not count as a helper failure, so
    // there is no back-off.
    EXPECT_EQ(announced(bridge).back(), "running");
    bridge.stop();
    EXPECT_NE(log.text().find("stdout parse error: "), std::string::npos);
}

TEST(CompanionStatus, AFreshBridgeReportsNothingConnectedAndEnsureNeedsTheSupervisor)
{
    BleBridgeState state;
    // No supervisor has been started for this state, so there is no channel to send an Ensure on
    // and the call must answer with an error.
    EXPECT_EQ(companion_ensure_bridge(state).error(), "BLE driver not running");
    // The whole object is compared, so a field added to the status or taken from it has to be
    // changed here as well.
    EXPECT_EQ(companion_status(state), Json::parse(R"({
        "connected": false, "device_id": null, "bridge_running": false, "helper_state": "",
        "checkout_capable": false, "transfer_capable": false,
        "voice_transport": {"state": "disconnected", "retrying": false, "revision": 0, "outage_id": 0},
        "session_established": false, "sleep_guard": "none", "dropped_frames": 0,
        "pairing": {"revision": 0, "changed_at_ms": 0, "phase": null}, "phone_capabilities": null})"));
}

} // namespace
} // namespace corvane::ble_bridge
