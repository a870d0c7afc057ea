#pragma once
// The recovery window's start-up commands: startup_failure (the failure the
// page shows) and startup_quit.
#include <expected>
#include <string>
#include <string_view>

#include "app/recovery_state.h"
#include "app/state_registry.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

// Refuses every window but "recovery", and a process whose data is open.
std::expected<void, std::string> require_recovery_window(std::string_view webview_label, const StateRegistry& states);

std::expected<StartupFailure, std::string> startup_failure_command(RecoveryState& recovery, std::string_view webview_label,
                                                                   const StateRegistry& states);

// Asks for an orderly exit with status 0, unless a recovery restore is running.
void startup_quit_command(StateRegistry& states);

void register_recovery_commands(commands::CommandTable& table);

// The JSON form of the recovery page's record (kind, title, message,
// restoreMayHelp, snapshotsDir).
void to_json(nlohmann::json& out, const StartupFailure& failure);

} // namespace corvane::app
