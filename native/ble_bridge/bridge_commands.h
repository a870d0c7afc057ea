#pragma once
// The front end's look at the companion bridge and its nudge to start it.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "ble_bridge/ble_bridge_state.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::ble_bridge {

// Posts Ensure: an idle supervisor spawns the helper; otherwise nothing happens.
std::expected<void, std::string> companion_ensure_bridge(BleBridgeState& state);
// One snapshot of the bridge, each group read under its own lock.
nlohmann::json companion_status(BleBridgeState& state);

void register_companion_bridge_commands(commands::CommandTable& table);

} // namespace corvane::ble_bridge
