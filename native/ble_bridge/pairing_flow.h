#pragma once
// The desktop's side of pairing a phone, run from the bridge: every input
// that matters to pairing (a pairing command, a helper line, a pairing
// message from the phone, the pairing timer) becomes one PairingEvent, the
// ceremony answers its effects, and they are carried out here in order:
// pair messages and helper lines, the pairing status with its event
// "companion:pairing", and the keychain save that finishes a pairing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "pairing_ceremony/pairing_ceremony.h"

namespace corvane::ble_bridge {

// How long one attempt may run before it fails with "timeout".
inline constexpr std::chrono::seconds kPairingWindow{120};

// True when the ceremony took the event (at least one effect) and its
// effects were carried out. Events without a label are refused silently.
// May wait for the keychain (a phone's commit saves the record).
bool feed_pairing_event(const BridgeApp& app, const pairing_ceremony::PairingEvent& event,
                        std::optional<std::string_view> label = std::nullopt);

// {"revision","changed_at_ms","phase"}; a failure's detail is never part of it.
nlohmann::json pairing_status_payload(const pairing_ceremony::PairingStatus& status);
// The status command's member: a finished attempt's failure reads as no phase,
// a search that goes on ("cancelled") as it is.
nlohmann::json pairing_status_for_status_command(const pairing_ceremony::PairingStatus& status);
void emit_pairing_status(const BridgeApp& app, const pairing_ceremony::PairingStatus& status);

// Replaces the phase (none clears it) unless the status has moved past
// `expected_revision`, and tells the windows.
void set_pairing_status(const BridgeApp& app, BleBridgeState& bridge, std::optional<pairing_ceremony::PairingPhase> phase,
                        std::optional<std::uint64_t> expected_revision = std::nullopt);

// Starts the 120 s timer of a new attempt, replacing the previous one.
void arm_pairing_timer(const BridgeApp& app, BleBridgeState& bridge);
void abort_pairing_timer(BleBridgeState& bridge);

// The helper's pairing lines, the phone's plaintext pairing commands, the
// status command's pairing member and the phone a starting helper is pinned to.
void install_pairing_seams(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
