// The pairing status as the windows receive it: the event carries every
// phase with its value and never a failure's detail; the status command
// reports a finished attempt's failure as no phase, and a search that goes
// on ("cancelled") as it is.
#include <gtest/gtest.h>

#include "ble_bridge/pairing_flow.h"

namespace corvane::ble_bridge {
namespace {

namespace ph = pairing_ceremony::phases;
using pairing_ceremony::PairingPhase;
using pairing_ceremony::PairingStatus;

struct StatusCase {
    const char* name;
    std::optional<PairingPhase> phase;
    const char* event_phase;   // the "phase" member of the event, as JSON
    const char* command_phase; // the same member in the status command's reply
};

class PairingStatusPayload : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PairingStatusPayload, EventAndStatusCommand)
{
    const StatusCase& c = GetParam();
    PairingStatus status{c.phase, 7, 1'700'000'000'123};
    nlohmann::json event = pairing_status_payload(status);
    EXPECT_EQ(event["revision"], 7);
    EXPECT_EQ(event["changed_at_ms"], 1'700'000'000'123ULL);
    EXPECT_EQ(event["phase"], nlohmann::json::parse(c.event_phase));
    EXPECT_EQ(event.size(), 3u);
    nlohmann::json reply = pairing_status_for_status_command(status);
    EXPECT_EQ(reply["revision"], 7) << "the revision stays when the phase is hidden";
    EXPECT_EQ(reply["phase"], nlohmann::json::parse(c.command_phase));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PairingStatusPayload,
    ::testing::Values(
        StatusCase{"none", std::nullopt, "null", "null"},
        StatusCase{"scanning", ph::Scanning{}, R"({"phase":"scanning"})", R"({"phase":"scanning"})"},
        StatusCase{"code", ph::Code{"042917"}, R"({"phase":"code","code":"042917"})", R"({"phase":"code","code":"042917"})"},
        StatusCase{"waiting", ph::Waiting{}, R"({"phase":"waiting"})", R"({"phase":"waiting"})"},
        StatusCase{"committed", ph::Committed{"Ada’s iPhone"}, R"({"phase":"committed","deviceName":"Ada’s iPhone"})",
                   R"({"phase":"committed","deviceName":"Ada’s iPhone"})"},
        StatusCase{"paired", ph::Paired{"Ada’s iPhone"}, R"({"phase":"paired","deviceName":"Ada’s iPhone"})",
                   R"({"phase":"paired","deviceName":"Ada’s iPhone"})"},
        StatusCase{"incomplete", ph::Incomplete{}, R"({"phase":"incomplete"})", R"({"phase":"incomplete"})"},
        StatusCase{"cancelled_goes_on", ph::Failed{std::string("bad_mac"), "cancelled"}, R"({"phase":"failed","reason":"cancelled"})",
                   R"({"phase":"failed","reason":"cancelled"})"},
        StatusCase{"timeout", ph::Failed{std::nullopt, "timeout"}, R"({"phase":"failed","reason":"timeout"})", "null"},
        StatusCase{"window_closed_detail_never_sent", ph::Failed{std::string("persist_failed"), "window_closed"},
                   R"({"phase":"failed","reason":"window_closed"})", "null"},
        StatusCase{"already_paired", ph::Failed{std::nullopt, "already_paired"}, R"({"phase":"failed","reason":"already_paired"})", "null"},
        StatusCase{"bond_refused", ph::Failed{std::nullopt, "bond_refused"}, R"({"phase":"failed","reason":"bond_refused"})", "null"},
        StatusCase{"connection_refused", ph::Failed{std::nullopt, "connection_refused"},
                   R"({"phase":"failed","reason":"connection_refused"})", "null"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::ble_bridge
