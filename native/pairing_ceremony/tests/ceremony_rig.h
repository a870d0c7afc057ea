#pragma once
// A desktop ceremony and a simulated phone side by side, with a wall clock
// the test moves: the messages between them take the real roads (the
// desktop's pair messages through encode_pair_msg, the phone's commands
// through parse_command), so a step the tests take is a step a real pairing
// would take.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "pairing_ceremony/pair_msg.h"
#include "pairing_ceremony/pairing_ceremony.h"
#include "pairing_ceremony/pairing_inputs.h"
#include "phone_sim/phone_pairing.h"

namespace corvane::pairing_ceremony::testing {

// An effect as the tables write it: its name, and what it carries that the
// tables check ("SetStatus(failed:cancelled/bad_mac)", "SendPairCancel(timeout)").
inline std::string describe(const PairingEffect& effect)
{
    if (const auto* set = std::get_if<effects::SetStatus>(&effect)) {
        std::string text = fmt::format("SetStatus({}", phase_name(set->phase));
        if (const auto* failed = std::get_if<phases::Failed>(&set->phase)) {
            text += ":" + failed->reason;
            if (failed->failed_detail) text += "/" + *failed->failed_detail;
        }
        if (const auto* committed = std::get_if<phases::Committed>(&set->phase)) text += ":" + committed->device_name;
        return text + ")";
    }
    if (const auto* cancel = std::get_if<effects::SendPairCancel>(&effect))
        return fmt::format("SendPairCancel({})", cancel->timed_out ? "timeout" : "cancelled");
    return std::string(pairing_effect_name(effect));
}
inline std::vector<std::string> describe(const std::vector<PairingEffect>& list)
{
    std::vector<std::string> out;
    for (const auto& effect : list) out.push_back(describe(effect));
    return out;
}

// Random bytes that differ from call to call and from rig to rig, the same
// in every run.
inline RandomSource counting_random(std::uint8_t seed)
{
    auto counter = std::make_shared<std::uint32_t>(seed * 977u);
    return [counter](std::span<std::uint8_t> out) {
        for (auto& byte : out) byte = static_cast<std::uint8_t>((++*counter * 2654435761u) >> 24);
    };
}

inline PairingEvent phone_event(std::string_view command_json)
{
    auto command = ble_protocol::parse_command(command_json);
    if (!command) ADD_FAILURE() << "the phone sent a command the desktop refuses: " << command_json;
    auto event = command ? pairing_event_of(*command) : std::nullopt;
    if (!event) ADD_FAILURE() << "the phone's command gave no pairing event: " << command_json;
    return event.value_or(events::Timeout{});
}

struct CeremonyRig {
    explicit CeremonyRig(std::uint8_t seed = 1, phone_sim::PhonePairingOptions phone_options = {})
        : ceremony(counting_random(seed), [clock = clock_ms] { return clock->load(); }),
          phone(std::move(phone_options), counting_random(static_cast<std::uint8_t>(seed + 100)))
    {
    }

    std::shared_ptr<std::atomic<std::uint64_t>> clock_ms = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000'000);
    PairingCeremony ceremony;
    PairingStatusCell status;
    phone_sim::PhonePairing phone;
    // What the phone answered last and has not been fed to the desktop yet.
    std::vector<std::string> phone_outbox;
    // Every pair message the desktop sent the phone, as helper lines.
    std::vector<std::string> desktop_lines;

    std::vector<PairingEffect> step(const PairingEvent& event)
    {
        auto out = pairing_ceremony_step(ceremony, status, event);
        for (const auto& effect : out) deliver(effect);
        return out;
    }
    // Carries a pair message to the phone, as the bridge and the helper would.
    void deliver(const PairingEffect& effect)
    {
        auto message = pair_msg_of(effect);
        if (!message) return;
        send_to_phone(*message);
    }
    void send_to_phone(const PairMsg& message)
    {
        auto line = encode_pair_msg(message);
        ASSERT_TRUE(line.has_value()) << line.error();
        desktop_lines.push_back(*line);
        auto answer = phone.receive(*line);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        phone_outbox.insert(phone_outbox.end(), answer->begin(), answer->end());
    }
    // The phone's oldest unsent command, as the desktop's event.
    PairingEvent from_phone()
    {
        EXPECT_FALSE(phone_outbox.empty()) << "the phone has sent nothing";
        if (phone_outbox.empty()) return events::Timeout{};
        std::string command = phone_outbox.front();
        phone_outbox.erase(phone_outbox.begin());
        return phone_event(command);
    }

    // Walks the ceremony to the named state by the ordinary road.
    void reach(std::string_view state)
    {
        if (state == "Idle") return;
        if (state == "Failed") {
            step(events::Start{});
            step(events::Cancel{true});
            return;
        }
        step(events::Start{});
        if (state == "Scanning") return;
        step(events::Candidate{"dev-1", "Phone A"});
        if (state == "Exchanging") return;
        step(from_phone());
        if (state == "Displaying") return;
        step(events::Confirm{});
        if (state == "DesktopConfirmed") return;
        phone_outbox = phone.user_confirms();
        step(from_phone());
        if (state == "Committing") return;
        step(events::Persisted{});
        if (state == "Committed") {
            // Past the guard after "committed", so that a Start is taken.
            *clock_ms += kCommittedGuardMs;
            return;
        }
        ADD_FAILURE() << "no such state: " << state;
    }
};

} // namespace corvane::pairing_ceremony::testing
