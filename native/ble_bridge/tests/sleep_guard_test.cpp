// The live session's sleep guard: one lock per open session, its events, its
// release, and logind's refusal where no logind answers (a bus of the test's
// own, on which nothing owns org.freedesktop.login1).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/tests/log_capture.h"
#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/bridge_commands.h"
#include "ble_bridge/sleep_guard.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_bridge/tests/fake_power_assertions.h"
#include "platform/logind_power_assertions.h"
#include "platform/tests/command_output.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;

// Collects the status of the recorded companion:sleep_guard events in the order they were seen.
// The list covers the whole life of the bench, so an expectation has to name the full history so
// far, and that is what exposes an event told twice.
std::vector<std::string> guard_statuses(testing::StateBench& bench)
{
    std::vector<std::string> out;
    for (const Json& payload : bench.named("companion:sleep_guard")) out.push_back(payload["status"]);
    return out;
}

TEST(SleepGuard, HoldsOneLockPerSessionTellsOnceAndGivesItBack)
{
    testing::StateBench bench;
    // The test keeps its own share of the fake, so it can switch refusals on and count locks while
    // the guard uses the same object.
    auto power = std::make_shared<testing::FakePowerAssertions>();
    bench.bridge.sleep_guard.assertions = power;
    EXPECT_EQ(sleep_guard_word(bench.bridge), "none");

    struct Step {
        const char* what;
        bool refuse;
        bool acquire; // else release
        const char* word;
        std::size_t held;
        std::vector<std::string> events;
    };
    // The rows are one continuous run: each starts from what the row before left behind, and
    // events is the history up to that point. A second refusal in a row adds no event because the
    // word is already "failed". After a close has set the word back to "none", the next refusal is
    // told again. The close itself emits nothing.
    const Step steps[] = {
        {"the first open", false, true, "held", 1, {"held"}},
        {"a second open", false, true, "held", 1, {"held"}},
        {"the close", false, false, "none", 0, {"held"}},
        {"an open the desktop refuses", true, true, "failed", 0, {"held", "failed"}},
        {"a refusal again", true, true, "failed", 0, {"held", "failed"}},
        {"a later open that works", false, true, "held", 1, {"held", "failed", "held"}},
        {"the close", false, false, "none", 0, {"held", "failed", "held"}},
        {"a refused open", true, true, "failed", 0, {"held", "failed", "held", "failed"}},
        {"a close after the failure", true, false, "none", 0, {"held", "failed", "held", "failed"}},
    };
    for (const Step& step : steps) {
        // The fake has to know whether to refuse before the guard asks it.
        power->refuse = step.refuse;
        if (step.acquire) acquire_sleep_guard(bench.app, bench.bridge);
        else release_sleep_guard(bench.bridge);
        EXPECT_EQ(sleep_guard_word(bench.bridge), step.word) << step.what;
        EXPECT_EQ(companion_status(bench.bridge)["sleep_guard"], step.word) << step.what;
        EXPECT_EQ(power->held_count(), step.held) << step.what;
        EXPECT_EQ(guard_statuses(bench), step.events) << step.what;
    }
    // Six of the steps are opens, but the second finds the lock already held and asks for nothing,
    // which leaves five requests. Refused requests count as well.
    EXPECT_EQ(power->creates, 5) << "a held guard asks for nothing";
    for (const auto& [id, lock] : power->held) ADD_FAILURE() << "still held: " << id;
}

// logind answers over the system bus in its own time: the guard is read and
// closed meanwhile, and however the answers and the requests interleave, at
// most the one lock of the open session stays held.
TEST(SleepGuard, OpensAndClosesRacingASlowLogindLeaveOneLockOrNone)
{
    struct Race {
        const char* what;
        bool refuse;
        bool second_open; // another open while the first one waits
        bool close;       // the session closes while the first one waits
        bool reopen;      // and opens again, also waiting
        const char* word;
        std::size_t held;
        int creates;
        std::vector<std::string> events;
    };
    // The last four values describe the state after all late answers are in. In the row with a
    // close and a new open, logind is asked twice, yet one lock and one "held" event remain: the
    // first answer belongs to a session that is gone, so its lock is given back and not told. A
    // refusal that arrives after the close likewise leaves "none" and no event.
    const Race races[] = {
        {"the open answered late", false, false, false, false, "held", 1, 1, {"held"}},
        {"a second open while the first waits", false, true, false, false, "held", 1, 1, {"held"}},
        {"a close while logind answers", false, false, true, false, "none", 0, 1, {}},
        {"a close and a new open while logind answers", false, false, true, true, "held", 1, 2, {"held"}},
        {"a refusal that comes after the close", true, false, true, false, "none", 0, 1, {}},
        {"a refusal that comes late", true, true, false, false, "failed", 0, 1, {"failed"}},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        testing::StateBench bench;
        auto power = std::make_shared<testing::FakePowerAssertions>();
        // With hold set, requests wait inside the fake until answer_all, so the test decides what
        // happens before the answer.
        power->hold = true;
        power->refuse = race.refuse;
        bench.bridge.sleep_guard.assertions = power;

        std::vector<std::thread> opens;
        // What runs while logind has not answered must not wait for it; each
        // runs on a thread of its own so that a guard that does wait fails
        // here rather than hanging the test.
        std::vector<std::future<void>> meanwhile;
        auto promptly = [&](const char* step, std::function<void()> work) {
            // The future is kept in meanwhile because the destructor of a std::async future waits
            // for its work. Dropped here, it would block on a stuck guard before anything had
            // answered it. The clear() after answer_all is where that wait takes place.
            meanwhile.push_back(std::async(std::launch::async, std::move(work)));
            EXPECT_EQ(meanwhile.back().wait_for(std::chrono::seconds(10)), std::future_status::ready) << step << " waited for logind";
        };
        opens.emplace_back([&] { acquire_sleep_guard(bench.app, bench.bridge); });
        // Goes on once the first request is inside the fake; otherwise the steps below could run
        // before the open and race nothing.
        ASSERT_TRUE(power->wait_for_callers(1)) << "the open never asked logind";
        std::string word_meanwhile;
        promptly("reading the guard", [&] { word_meanwhile = sleep_guard_word(bench.bridge); });
        if (race.second_open) promptly("a second open", [&] { acquire_sleep_guard(bench.app, bench.bridge); });
        if (race.close) promptly("the close", [&] { release_sleep_guard(bench.bridge); });
        if (race.reopen) {
            // This open is expected to wait for logind like the first, so it gets a thread of its
            // own and does not go through promptly, which would report the wait as a failure.
            opens.emplace_back([&] { acquire_sleep_guard(bench.app, bench.bridge); });
            EXPECT_TRUE(power->wait_for_callers(2)) << "the new open never asked logind";
        }
        power->answer_all();
        for (auto& open : opens) open.join();
        meanwhile.clear();
        // Read after meanwhile.clear(), which has waited for the task that wrote the string. While
        // logind has not answered, the guard counts as not held.
        EXPECT_EQ(word_meanwhile, "none");

        EXPECT_EQ(sleep_guard_word(bench.bridge), race.word);
        EXPECT_EQ(power->held_count(), race.held);
        EXPECT_EQ(power->creates, race.creates);
        EXPECT_EQ(guard_statuses(bench), race.events);
        // In rows that ended closed this is a second release, which must change nothing.
        release_sleep_guard(bench.bridge);
        EXPECT_EQ(power->held_count(), 0u) << "the close gives back what the guard holds";
    }
}

TEST(SleepGuard, IsReportedFailedWhereNoLogindAnswers)
{
    const char* base = std::getenv("CORVANE_TEST_TMP");
    // The process id in the name keeps test runs going on at the same time from sharing a bus
    // folder.
    std::filesystem::path folder = std::filesystem::path(base ? base : "/tmp") / ("sleep-guard-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream config(folder / "bus.conf");
        // The bus lets anyone own a name and send anywhere, so a refusal cannot come from its
        // policy. It lists no service folders either, so it has nothing to start when
        // org.freedesktop.login1 is asked for.
        config << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
               << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    // With --fork the command returns once the daemon is up, having printed the address on the
    // first line and the process id on the second.
    std::string reply = platform::testing::command_output("dbus-daemon --config-file='" + (folder / "bus.conf").string() +
                                                          "' --fork --nopidfile --print-address=1 --print-pid=1");
    const auto newline = reply.find('\n');
    ASSERT_NE(newline, std::string::npos) << "dbus-daemon did not start: " << reply;
    const std::string address = reply.substr(0, newline);
    const int bus_pid = std::atoi(reply.c_str() + newline + 1);

    corvane::testing::LogCapture log;
    testing::StateBench bench;
    bench.bridge.sleep_guard.assertions = platform::logind_power_assertions(address);
    acquire_sleep_guard(bench.app, bench.bridge);
    EXPECT_EQ(sleep_guard_word(bench.bridge), "failed");
    EXPECT_EQ(guard_statuses(bench), std::vector<std::string>{"failed"});
    EXPECT_NE(log.text().find("sleep-guard acquisition failed: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("org.freedesktop.login1"), std::string::npos) << "the bus says who is missing: " << log.text();
    // Releasing after a failure sets the word back to "none", so the "failed" expected further
    // down must come from the second attempt.
    release_sleep_guard(bench.bridge);
    EXPECT_EQ(sleep_guard_word(bench.bridge), "none");

    // No bus at all fails the same way.
    bench.bridge.sleep_guard.assertions = platform::logind_power_assertions("unix:path=" + (folder / "absent").string());
    acquire_sleep_guard(bench.app, bench.bridge);
    EXPECT_EQ(sleep_guard_word(bench.bridge), "failed");
    // atoi gives 0 when no process id was printed, and kill with 0 would signal the test's own
    // process group.
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
    std::error_code ignored;
    // The overload with an error code does not throw, so a leftover in the folder cannot fail the
    // test.
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace corvane::ble_bridge
