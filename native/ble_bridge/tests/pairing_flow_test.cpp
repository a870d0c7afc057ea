// The pairing commands against a bridge whose supervisor channel the test
// reads: what reaches the helper, what the windows are told, and what a
// refused event leaves unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/state_registry.h"
#include "app/tests/recorders.h"
#include "ble_bridge/pairing_commands.h"
#include "ble_bridge/pairing_flow.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace ev = pairing_ceremony::events;

// A bridge without a helper: what the pairing posts is read back as text
// ("ensure", or the helper line itself).
struct PairingBench {
    // `app` keeps pointers to `states` and `events`, and `bridge` refers into `states`. Members
    // are built in the order written, so those two have to stay above what refers to them.
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    std::optional<sidecar::Receiver<DriverCommand>> posted;
    BridgeApp app{&states, &events};

    // The test stands in for the supervisor: the bridge gets the sending end and the bench keeps
    // the receiving end, so posted commands wait in the channel until drained() takes them.
    PairingBench()
    {
        auto [tx, rx] = sidecar::make_channel<DriverCommand>();
        bridge.driver_tx.emplace(std::move(tx));
        posted.emplace(std::move(rx));
    }
    // A destructor's body runs before the members are destroyed, so the timer is aborted while the
    // bridge it is given still exists.
    ~PairingBench() { abort_pairing_timer(bridge); }

    // Takes everything off the channel, so a second call shows only what was posted in between.
    // Commands of other kinds are consumed but leave no entry in the result.
    std::vector<std::string> drained()
    {
        std::vector<std::string> out;
        while (true) {
            // A deadline of now means no waiting: as soon as no item is ready, the loop ends with
            // what it has.
            auto got = posted->recv_until(std::chrono::steady_clock::now());
            if (got.status != sidecar::RecvStatus::Item) return out;
            if (auto* line = std::get_if<DriverCommand::Line>(&got.item->body)) out.push_back(line->text);
            else if (std::holds_alternative<DriverCommand::Ensure>(got.item->body)) out.push_back("ensure");
        }
    }
    std::vector<Json> pairing_events()
    {
        // The payloads are copied out under the lock, so the caller can inspect them after it is
        // released.
        std::lock_guard guard(events.mutex);
        std::vector<Json> out;
        for (const auto& [name, payload] : events.seen)
            if (name == "companion:pairing") out.push_back(payload);
        return out;
    }
};

const std::string kStart = R"({"type":"start_pairing"})";
const std::string kCancel = R"({"type":"cancel_pairing"})";

TEST(PairingFlow, StartScansAndASecondStartOnlyResendsTheStatus)
{
    PairingBench bench;
    ASSERT_TRUE(start_pairing(bench.app, bench.bridge).has_value());
    // The order counts: the helper is ensured before it is sent the start line.
    EXPECT_EQ(bench.drained(), (std::vector<std::string>{"ensure", kStart}));
    auto first = bench.pairing_events();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["phase"], Json({{"phase", "scanning"}}));
    EXPECT_EQ(first[0]["revision"], 1);

    // While the attempt runs: no helper line, the same status again.
    ASSERT_TRUE(start_pairing(bench.app, bench.bridge).has_value());
    EXPECT_TRUE(bench.drained().empty());
    auto again = bench.pairing_events();
    ASSERT_EQ(again.size(), 2u);
    // The whole payload is compared, so the resent status must still carry revision 1 and the same
    // time of change; a fresh scanning phase would differ.
    EXPECT_EQ(again[1], again[0]);
}

TEST(PairingFlow, ConfirmWhileScanningIsRefusedAndSendsNothing)
{
    PairingBench bench;
    ASSERT_TRUE(start_pairing(bench.app, bench.bridge).has_value());
    // Discards "ensure" and the start line, so the next drain shows only what the confirm posts.
    bench.drained();
    EXPECT_FALSE(feed_pairing_event(bench.app, ev::Confirm{}, "companion_confirm_pairing"));
    EXPECT_TRUE(bench.drained().empty());
    // Scanning took revision 1, so a refused event must leave it there instead of counting up to
    // 2.
    EXPECT_EQ(bench.bridge.pairing_status.snapshot().revision, 1u);
}

TEST(PairingFlow, CancelWhileScanningEndsTheAttemptWithWindowClosed)
{
    PairingBench bench;
    ASSERT_TRUE(start_pairing(bench.app, bench.bridge).has_value());
    bench.drained();
    EXPECT_TRUE(feed_pairing_event(bench.app, ev::Cancel{true}, "companion_cancel_pairing"));
    EXPECT_EQ(bench.drained(), (std::vector<std::string>{kCancel})) << "no candidate: the phone gets nothing";
    auto sent = bench.pairing_events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["phase"], Json({{"phase", "failed"}, {"reason", "window_closed"}}));
    // The status command hides a finished attempt's failure.
    EXPECT_EQ(pairing_status_for_status_command(bench.bridge.pairing_status.snapshot())["phase"], nullptr);
}

// The first candidate is answered with a single helper line holding the opening pairing message.
// The second ends that exchange and starts a new search, so the reported failure is "cancelled",
// which the status command shows, unlike the "window_closed" of a finished attempt.
TEST(PairingFlow, ACandidateGetsTheDesktopKeyAndASecondOneRestartsTheSearch)
{
    PairingBench bench;
    ASSERT_TRUE(start_pairing(bench.app, bench.bridge).has_value());
    bench.drained();
    ASSERT_TRUE(feed_pairing_event(bench.app, ev::Candidate{"phone-1", "Ada’s iPhone"}));
    auto init = bench.drained();
    ASSERT_EQ(init.size(), 1u);
    Json line = Json::parse(init[0]);
    EXPECT_EQ(line["type"], "pair_msg");
    EXPECT_EQ(line["payload"]["kind"], "pair_init");
    EXPECT_EQ(line["payload"]["protocol_version"], 2);

    ASSERT_TRUE(feed_pairing_event(bench.app, ev::Candidate{"phone-2", "Another"}));
    // Cancel has to come before start, or the helper would end the search it had just been told to
    // begin.
    EXPECT_EQ(bench.drained(), (std::vector<std::string>{kCancel, kStart}));
    EXPECT_EQ(bench.pairing_events().back()["phase"], Json({{"phase", "failed"}, {"reason", "cancelled"}}));
    EXPECT_EQ(pairing_status_for_status_command(bench.bridge.pairing_status.snapshot())["phase"],
              Json({{"phase", "failed"}, {"reason", "cancelled"}}));
}

TEST(PairingFlow, AStartThatCannotReachTheHelperEndsAsADesktopCancel)
{
    PairingBench bench;
    // Destroying the receiver closes the channel while the bridge still holds its sender, so the
    // send itself fails and start_pairing returns the error.
    bench.posted.reset(); // the supervisor has gone
    auto started = start_pairing(bench.app, bench.bridge);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Failed to send driver command: channel closed");
    // Only the last event is checked: whatever was announced earlier, the windows must end on a
    // failure and not on a running scan.
    EXPECT_EQ(bench.pairing_events().back()["phase"], Json({{"phase", "failed"}, {"reason", "window_closed"}}));
}

} // namespace
} // namespace corvane::ble_bridge
