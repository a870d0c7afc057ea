#pragma once
// The two development stand-ins for a phone: feeding a phone command, or a
// checkout acknowledgement, into the desktop as if the phone had sent it.
// This build carries them disabled: each reads and type-checks its arguments
// like every command, then refuses with its fixed text and does nothing else.
#include <string_view>

namespace corvane::commands {
class CommandTable;
}

namespace corvane::ble_bridge {

inline constexpr std::string_view kSimulateCmdDisabled = "companion_simulate_cmd is disabled in release builds";
inline constexpr std::string_view kSimulateCheckoutAckDisabled =
    "companion_simulate_checkout_ack is disabled in release builds";

void register_simulation_commands(corvane::commands::CommandTable& table);

} // namespace corvane::ble_bridge
