/*
 * Binds two commands to the table whose handlers take their declared arguments and answer with
 * nothing but a fixed error text.
 */
#include "ble_bridge/simulation_commands.h"

#include <expected>
#include <string>

#include "ble_bridge/ble_bridge_state.h"
#include "commands/command_table.h"

namespace corvane::ble_bridge {

void register_simulation_commands(corvane::commands::CommandTable& table)
{
    using corvane::commands::Mode;
    table.bind("companion_simulate_cmd", Mode::Task, corvane::commands::arg<std::string>("json"), corvane::commands::app_handle,
               [](const std::string&, corvane::commands::AppHandle) -> std::expected<void, std::string> {
                   // The constant is a string_view, so it is copied into the owning string that
                   // the error type asks for.
                   return std::unexpected(std::string(kSimulateCmdDisabled));
               });
    // The bridge state is declared as a parameter like the two texts, but the handler leaves it
    // unnamed and unchanged.
    table.bind("companion_simulate_checkout_ack", Mode::Task, corvane::commands::arg<std::string>("token"),
               corvane::commands::arg<std::string>("outcome"), corvane::commands::state<BleBridgeState>("state"),
               [](const std::string&, const std::string&, BleBridgeState&) -> std::expected<void, std::string> {
                   return std::unexpected(std::string(kSimulateCheckoutAckDisabled));
               });
}

} // namespace corvane::ble_bridge
