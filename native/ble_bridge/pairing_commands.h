#pragma once
// The pairing commands (start, confirm, cancel) and listing and forgetting
// the paired phone.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "ble_bridge/ble_bridge_state.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::ble_bridge {

// Starts an attempt unless one runs (or one was committed under 15 s ago,
// when the current status is sent again); the helper's failure text when it
// cannot be reached.
std::expected<void, std::string> start_pairing(const BridgeApp& app, BleBridgeState& bridge);
// [] or [{"id","name","confirmed"}]; the key never leaves the keychain.
std::expected<nlohmann::json, std::string> list_paired();
// Back to a computer with no phone: the session, the voice link, an attempt
// with this phone and the phase are dropped, this phone's record leaves the
// keychain and the helper forgets it.
std::expected<void, std::string> forget_phone(const BridgeApp& app, BleBridgeState& bridge, const std::string& device_id);

void register_companion_pairing_commands(commands::CommandTable& table);

} // namespace corvane::ble_bridge
