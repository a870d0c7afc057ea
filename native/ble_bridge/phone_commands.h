#pragma once
// The phone's commands of a live session: checked against the open session
// (its token, the sequence numbers already applied, the momentary-time-sample
// prompt on the screen) and relayed to the recording screen as
// "companion:cmd", one event per command, in the order they arrived. The
// bridge answers state requests itself and re-sends the end of a session the
// phone missed.
#include <cstdint>
#include <optional>
#include <string>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_protocol/command.h"

namespace corvane::ble_bridge {

// Runs on the helper's reader, one command at a time. Every outcome is an
// event, a message to the phone or a log line.
void handle_phone_command(const BridgeApp& app, BleBridgeState& bridge, const ble_protocol::Command& command,
                          std::uint64_t generation);
// "companion:cmd" with the command's members as the recording screen reads them.
void relay_phone_command(const BridgeApp& app, const ble_protocol::Command& command);
// The event's payload as written: "v", "seq", "ts_ms", "session_token" (each
// only when present), "cmd", then the kind's own members.
std::string phone_command_event_text(const ble_protocol::Command& command);
// For "request_state": the stored state the phone asked for (the live
// session's last state, or the final state of the session that ended), or
// nothing when the token does not match.
std::optional<std::string> refresh_state_for_phone(BleBridgeState& bridge, const ble_protocol::Command& command);

} // namespace corvane::ble_bridge
