#pragma once
// The recovery window's start-up commands: startup_failure (the failure the
// page shows), the restore's preview, unlock and confirmation, and
// startup_quit.
#include <expected>
#include <string>
#include <string_view>

#include "app/recovery_state.h"
#include "base/state_registry.h"
#include "base/key_material.h"
#include "db/restore_preview.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

// Refuses every window but "recovery", and a process whose data is open.
std::expected<void, std::string> require_recovery_window(std::string_view webview_label, const StateRegistry& states);

std::expected<StartupFailure, std::string> startup_failure_command(RecoveryState& recovery, std::string_view webview_label,
                                                                   const StateRegistry& states);

// Opens a pending restore that waits for its passphrase, for the recovery
// window only and only where a restore may help. The passphrase is wiped on
// every path.
std::expected<db::RestorePreview, db::RestoreRefusal> unlock_restore_in_recovery_window(std::string_view webview_label,
                                                                                        const StateRegistry& states,
                                                                                        RecoveryState& recovery,
                                                                                        const std::string& token,
                                                                                        db::SecretText passphrase);

// Previews a backup against the live database of the recorded data folder,
// under the same rules.
std::expected<db::RestorePreview, db::RestoreRefusal> preview_restore_in_recovery_window(std::string_view webview_label,
                                                                                         const StateRegistry& states,
                                                                                         RecoveryState& recovery,
                                                                                         const std::string& path);

inline constexpr const char* kRestoreNotAvailableText = "Restore is not available for this failure.";

// Asks for an orderly exit with status 0, unless a recovery restore is running.
void startup_quit_command(StateRegistry& states);

void register_recovery_commands(commands::CommandTable& table);

// The JSON form of the recovery page's record (kind, title, message,
// restoreMayHelp, snapshotsDir).
void to_json(nlohmann::json& out, const StartupFailure& failure);

} // namespace corvane::app
