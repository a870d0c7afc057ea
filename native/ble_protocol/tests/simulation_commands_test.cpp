// The development stand-ins for a phone, through the dispatcher: with their
// arguments they always refuse with their fixed text and change nothing;
// without them they fail with the dispatcher's argument error first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/driver_command.h"
#include "sidecar/channel.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::ble_protocol {
namespace {

using corvane::commands::Json;

// Counts events instead of storing them, so the test can assert that the commands emitted nothing.
struct CountingEvents final : app::EventSink {
    void emit(std::string_view, const Json&) override { ++emitted; }
    int emitted = 0;
};

// One call and its exact outcome: `what` labels a failing case, and `reply` is compared with the
// whole error text, not just its start.
struct SimulationCase {
    const char* what;
    const char* command;
    Json arguments;
    std::string reply;
};

TEST(SimulationCommands, AnswerThatTheyAreDisabled)
{
    app::StateRegistry states;
    auto bridge = std::make_shared<ble_bridge::BleBridgeState>();
    // The bridge's control channel, read by nobody: whatever a command posts stays queued.
    auto [driver_tx, driver_rx] = sidecar::make_channel<ble_bridge::DriverCommand>();
    // The handle is passed as an lvalue, so the local one stays usable for the queue count at the
    // end of the test.
    bridge->driver_tx.emplace(driver_tx);
    states.manage(bridge);
    CountingEvents events;
    app::AppContext context;
    // The first three cases carry complete arguments, the rest lack one or give it the wrong type.
    // The lone `{` gets the same refusal as well-formed JSON, so the content of the text plays no
    // part in the answer.
    const std::vector<SimulationCase> cases = {
        {"phone command", "companion_simulate_cmd", Json{{"json", R"({"v":2,"cmd":"flag"})"}},
         "companion_simulate_cmd is disabled in release builds"},
        {"phone command that is not JSON", "companion_simulate_cmd", Json{{"json", "{"}},
         "companion_simulate_cmd is disabled in release builds"},
        {"checkout acknowledgement", "companion_simulate_checkout_ack", Json{{"token", "t1"}, {"outcome", "accepted"}},
         "companion_simulate_checkout_ack is disabled in release builds"},
        {"no json", "companion_simulate_cmd", Json::object(),
         "invalid args `json` for command `companion_simulate_cmd`: command companion_simulate_cmd missing required key json"},
        {"json not text", "companion_simulate_cmd", Json{{"json", 5}},
         "invalid args `json` for command `companion_simulate_cmd`: invalid type: integer `5`, expected a string"},
        {"no token", "companion_simulate_checkout_ack", Json{{"outcome", "accepted"}},
         "invalid args `token` for command `companion_simulate_checkout_ack`: command companion_simulate_checkout_ack "
         "missing required key token"},
        {"no outcome", "companion_simulate_checkout_ack", Json{{"token", "t1"}},
         "invalid args `outcome` for command `companion_simulate_checkout_ack`: command companion_simulate_checkout_ack "
         "missing required key outcome"},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case keeps `only()` tied to a single reply, while the
        // registry, events and channel are shared by all cases.
        corvane::testing::CallRecorder recorder;
        // Stops the test if the command is not taken up, since there would be no reply to wait
        // for.
        ASSERT_TRUE(corvane::commands::dispatch_command({states, events, context}, recorder.call(c.command, c.arguments))) << c.what;
        ASSERT_TRUE(recorder.wait_for(1)) << c.what;
        const auto reply = recorder.only();
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_EQ(reply.value, c.reply) << c.what;
    }
    // Checked once after the loop, so these two totals cover every case, including those that
    // failed on their arguments.
    EXPECT_EQ(events.emitted, 0);
    EXPECT_EQ(driver_tx.queued(), 0u);
}

} // namespace
} // namespace corvane::ble_protocol
