#pragma once
// The router of the lines the BLE helper prints: one JSON object per line,
// each with a string "type", handed to the part of the bridge that owns it.
// The bridge acts itself on "ready", "status", "paired_devices", "log" and
// "error"; the phone's commands, the pairing events, the voice and bundle
// lines go to the owners registered in the bridge's seams.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge {

inline constexpr std::string_view kHelperLogTarget = "corvane_ble_helper";

// Called by the helper's stdout reader once per non-empty trimmed line, one
// line at a time and in arrival order. Every failure is logged and the line
// dropped; nothing a line holds can stop the reader.
void dispatch_helper_line(const BridgeApp& app, const sidecar::Sender<DriverCommand>& driver, std::uint64_t generation,
                          std::string_view line);

struct StatusEdges {
    bool connected = false;
    bool disconnected = false;
    bool voice_changed = false;
};
// A "status" line applied to the record; call with the connection lock held.
StatusEdges apply_helper_status(ConnectionRecord& record, const nlohmann::json& line);

void relay_helper_log(const nlohmann::json& line);
void relay_helper_error(const nlohmann::json& line);

} // namespace corvane::ble_bridge
