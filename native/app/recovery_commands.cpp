/*
 * Answers the recovery window after a failed start: it reports the failure, previews and unlocks a
 * backup, runs the confirmed restore and asks for the exit. Reporting, preview, unlock and
 * confirmation pass the same window check first; preview and unlock also need restore_may_help. A
 * token names the pending restore when it is unlocked and when it is confirmed.
 * RecoveryState::restore_in_progress is set while a confirmed restore runs, and startup_quit does
 * nothing during that time. Preview, unlock and restore run through runtime::run_blocking.
 */
#include "app/recovery_commands.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/async_runtime.h"
#include "app/exit_requests.h"
#include "app/recovery_restore.h"
#include "commands/command_table.h"
#include "db/db_state.h"
#include "db/open_databases.h"
#include "exports/raw_data.h"

namespace corvane::app {

// The label is checked before the database state, so a wrong window gets the first text even when
// a database is open. DbState is looked up at each call, so these commands close as soon as one is
// registered.
std::expected<void, std::string> require_recovery_window(std::string_view webview_label, const StateRegistry& states)
{
    if (webview_label != "recovery") return std::unexpected(std::string("Recovery commands are only available to the recovery window."));
    if (states.try_get<db::DbState>()) return std::unexpected(std::string("Corvane is already running with a database open."));
    return {};
}

std::expected<StartupFailure, std::string> startup_failure_command(RecoveryState& recovery, std::string_view webview_label,
                                                                   const StateRegistry& states)
{
    // restore_may_help is not asked here: the page can show the failure even where a restore
    // cannot help.
    if (auto allowed = require_recovery_window(webview_label, states); !allowed) return std::unexpected(allowed.error());
    return recovery.startup_failure();
}

namespace {

// The guard and the restore-may-help flag, as the preview and the unlock
// apply them; the refusal is of kind "other".
std::expected<void, db::RestoreRefusal> restore_allowed(std::string_view webview_label, const StateRegistry& states,
                                                        const RecoveryState& recovery)
{
    if (auto allowed = require_recovery_window(webview_label, states); !allowed)
        return std::unexpected(db::other_refusal(allowed.error()));
    // Read afresh at each call, because run_guarded_restore clears the flag after an abnormal end;
    // previews and unlocks are refused from then on.
    if (!recovery.restore_may_help.load()) return std::unexpected(db::other_refusal(kRestoreNotAvailableText));
    return {};
}

using PreviewReply = std::expected<nlohmann::json, nlohmann::json>;

// Turns both outcomes into JSON, so that preview and unlock answer the page in the same two
// shapes.
PreviewReply preview_reply(std::expected<db::RestorePreview, db::RestoreRefusal> outcome)
{
    if (outcome) return db::to_json_value(*outcome);
    return std::unexpected(db::restore_preview_error(outcome.error()));
}

// The restore job, answering an abnormal end as a failure that cannot say
// what happened to the file.
std::expected<void, RestoreFailure> run_guarded_restore(commands::AppHandle app, RecoveryState& recovery, const std::string& token)
{
    // Nothing thrown by the restore may leave this function: an exception reaching the confirming
    // coroutine would skip its reset of restore_in_progress, and startup_quit would then go on
    // refusing to exit.
    try {
        auto registered = app.states.try_get<RecoveryRestoreHooks>();
        // The hooks are copied into a local that lives for the whole restore; a process that
        // registered none gets the headless ones.
        const RecoveryRestoreHooks hooks = registered ? *registered : headless_recovery_hooks(app.states);
        return run_recovery_restore(app, recovery, token, hooks);
    } catch (...) {
        std::string what = "unknown fault";
        try {
            // Rethrown only to learn its type: a standard exception supplies its own text, and
            // anything else keeps "unknown fault".
            throw;
        } catch (const std::exception& fault) {
            what = fault.what();
        } catch (...) {
        }
        // The state of the live file is unknown now, so no further preview or unlock may start
        // from it.
        recovery.restore_may_help = false;
        return std::unexpected(RestoreFailure{RestoreFailure::Outcome::Unknown,
                                              fmt::format("The restore stopped unexpectedly and Corvane cannot tell whether "
                                                          "your file was replaced. Quit and open Corvane again. {}",
                                                          what),
                                              false, std::nullopt});
    }
}

} // namespace

std::expected<db::RestorePreview, db::RestoreRefusal> unlock_restore_in_recovery_window(std::string_view webview_label,
                                                                                        const StateRegistry& states,
                                                                                        RecoveryState& recovery,
                                                                                        const std::string& token,
                                                                                        db::SecretText passphrase)
{
    if (auto allowed = restore_allowed(webview_label, states, recovery); !allowed) return std::unexpected(allowed.error());
    return db::unlock_pending_restore_with_passphrase(token, std::move(passphrase));
}

std::expected<db::RestorePreview, db::RestoreRefusal> preview_restore_in_recovery_window(std::string_view webview_label,
                                                                                         const StateRegistry& states,
                                                                                         RecoveryState& recovery,
                                                                                         const std::string& path)
{
    if (auto allowed = restore_allowed(webview_label, states, recovery); !allowed) return std::unexpected(allowed.error());
    // The path arrives from the page, so it must match what was opened through the panel before
    // the preview gets it.
    if (auto picked = db::require_chosen_source(path, exports::opened_through_panel(states)); !picked)
        return std::unexpected(picked.error());
    // No database is open at this point, so the live file's path is built from the folder recorded
    // in RecoveryState.
    return db::preview_restore_source(recovery.data_dir() / db::kLiveDatabaseName, path);
}

// A process without RecoveryState has no restore to protect, and its request goes straight on to
// ExitRequests.
void startup_quit_command(StateRegistry& states)
{
    // An exit while a recovery restore runs would leave the data half
    // replaced; it is refused, and the user quits again afterwards.
    if (auto recovery = states.try_get<RecoveryState>(); recovery && recovery->restore_in_progress.load()) return;
    if (auto exits = states.try_get<ExitRequests>()) exits->request_exit(0);
}

// nlohmann::json finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartupFailure.
void to_json(nlohmann::json& out, const StartupFailure& failure) { out = startup_failure_json(failure); }

void register_recovery_commands(commands::CommandTable& table)
{
    using commands::Mode;
    table.bind("startup_failure", Mode::Thread, commands::state<RecoveryState>("state"), commands::calling_webview,
               commands::app_handle, [](RecoveryState& recovery, commands::CallingWebview webview, commands::AppHandle app) {
                   return startup_failure_command(recovery, webview.label, app.states);
               });
    using commands::AppHandle;
    using commands::CallingWebview;
    // Staging copies the whole file and opening a backup derives its key:
    // blocking work, on the blocking pool.
    table.bind("startup_preview_restore", Mode::Task, commands::state<RecoveryState>("state"),
               commands::arg<std::string>("path"), commands::calling_webview, commands::app_handle,
               [](RecoveryState& recovery, std::string path, CallingWebview webview, AppHandle app) {
                   // This handler is not a coroutine: it returns the awaitable, and its parameters
                   // may be gone when the job runs. The job therefore owns its label and path. It
                   // points to the RecoveryState and to the registry behind the handle, which must
                   // both outlive it.
                   auto job = [recovery = &recovery, label = std::string(webview.label), path = std::move(path),
                               states = &app.states]() -> PreviewReply {
                       return preview_reply(preview_restore_in_recovery_window(label, *states, *recovery, path));
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("startup_unlock_restore", Mode::Task, commands::state<RecoveryState>("state"),
               commands::arg<std::string>("token"), commands::arg<std::string>("passphrase"), commands::calling_webview,
               commands::app_handle,
               [](RecoveryState& recovery, std::string token, std::string passphrase, CallingWebview webview, AppHandle app) {
                   db::SecretText secret(passphrase);
                   std::fill(passphrase.begin(), passphrase.end(), '\0');
                   // The lambda is mutable because running it moves the secret out; the job can
                   // run only once.
                   auto job = [recovery = &recovery, label = std::string(webview.label), token = std::move(token),
                               secret = std::move(secret), states = &app.states]() mutable -> PreviewReply {
                       return preview_reply(
                           unlock_restore_in_recovery_window(label, *states, *recovery, token, std::move(secret)));
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("startup_confirm_restore", Mode::Task, commands::state<RecoveryState>("state"),
               commands::arg<std::string>("token"), commands::calling_webview, commands::app_handle,
               [](RecoveryState& recovery, std::string token, CallingWebview webview,
                  AppHandle app) -> asio::awaitable<std::expected<void, RestoreFailure>> {
                   // Read before the checks, so that both refusals below report the same value
                   // along with the untouched live file.
                   const bool may_help = recovery.restore_may_help.load();
                   if (auto allowed = require_recovery_window(webview.label, app.states); !allowed)
                       co_return std::unexpected(live_untouched_failure(allowed.error(), may_help));
                   bool idle = false;
                   // Of two confirmations at the same moment, one changes false to true and goes
                   // on; the other finds true and leaves without touching the flag, so it cannot
                   // end the first one's mark. The strong form matters because there is no retry
                   // loop: a weak exchange may fail by chance and report a restore that is not
                   // running.
                   if (!recovery.restore_in_progress.compare_exchange_strong(idle, true))
                       co_return std::unexpected(live_untouched_failure("A restore is already running.", may_help));
                   auto job = [app, recovery = &recovery, token = std::move(token)] {
                       return run_guarded_restore(app, *recovery, token);
                   };
                   auto result = co_await runtime::run_blocking(std::move(job));
                   // Reached after success and failure alike, since run_guarded_restore turns
                   // exceptions into a result. The flag falls before the reply goes out, so a page
                   // that quits on receiving the answer is not refused.
                   recovery.restore_in_progress = false;
                   co_return result;
               });
    table.bind("startup_quit", Mode::Thread, commands::app_handle,
               [](commands::AppHandle app) { startup_quit_command(app.states); });
}

} // namespace corvane::app
