#pragma once
// The recovery window's restore: in a process whose data would not open, the
// backup the user previewed and confirmed replaces the live database, and the
// same process then opens the databases and continues into the main window.
// Before the live file is touched, the damaged file set is copied aside into
// recovery/damaged-{stamp} for support. When the key of the records has gone
// from the keychain, a passphrase backup is installed under a new key, and
// the snapshots made with the lost key are set aside too.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/recovery_state.h"
#include "commands/command_call.h"
#include "db/db_state.h"
#include "db/migration_steps.h"
#include "platform/keychain.h"

namespace corvane::app {

// What the shell does for the restore, registered by it as a state object.
// A process without it (a headless one) uses the Secret Service keychain,
// and has no window to open.
struct RecoveryRestoreHooks {
    // The keychain of the database key (account "database-key").
    std::function<std::unique_ptr<platform::KeychainOps>()> keychain;
    std::span<const db::MigrationStep> steps = db::migration_steps();
    // Registers the DbState (the first one registered stays) and opens the
    // main window; an error is the sentence to show. Called from the
    // blocking pool: the shell carries the work to the main thread.
    std::function<std::expected<void, std::string>(std::unique_ptr<db::DbState>)> start_after_open;
    // Asks the "recovery" window to close; a window that is gone is ignored.
    std::function<void()> close_recovery_window;
};

// The hooks of a process without a shell.
RecoveryRestoreHooks headless_recovery_hooks(StateRegistry& states);

// Why a restore from the recovery window failed, with the start-up failure
// it leaves when reopening failed.
struct RestoreFailure {
    enum class Outcome { LiveUntouched, BeforeSwap, ReopenFailed, DurabilityUnconfirmed, SidecarsRemain, Unknown };
    Outcome outcome = Outcome::LiveUntouched;
    std::string message;
    bool restore_may_help = false;
    std::optional<StartupFailure> startup;
};

// "liveUntouched", "beforeSwap", "reopenFailed", "durabilityUnconfirmed",
// "sidecarsRemain", "unknown".
std::string_view restore_outcome_name(RestoreFailure::Outcome outcome);

// {outcome, message, restoreMayHelp, startup}.
void to_json(nlohmann::json& out, const RestoreFailure& failure);

// A failure that changed nothing: "Nothing was changed. {text}".
RestoreFailure live_untouched_failure(std::string_view text, bool restore_may_help);

// The job behind startup_confirm_restore, run on the blocking pool with the
// restore-in-progress flag set by the caller. Nothing on success: DbState is
// registered, the main window open and the recovery window closing.
std::expected<void, RestoreFailure> run_recovery_restore(commands::AppHandle app, RecoveryState& recovery,
                                                         const std::string& token, const RecoveryRestoreHooks& hooks);

} // namespace corvane::app
