#include "app/recovery_commands.h"

#include "app/exit_requests.h"
#include "commands/command_table.h"
#include "db/db_state.h"

namespace corvane::app {

std::expected<void, std::string> require_recovery_window(std::string_view webview_label, const StateRegistry& states)
{
    if (webview_label != "recovery") return std::unexpected(std::string("Recovery commands are only available to the recovery window."));
    if (states.try_get<db::DbState>()) return std::unexpected(std::string("Corvane is already running with a database open."));
    return {};
}

std::expected<StartupFailure, std::string> startup_failure_command(RecoveryState& recovery, std::string_view webview_label,
                                                                   const StateRegistry& states)
{
    if (auto allowed = require_recovery_window(webview_label, states); !allowed) return std::unexpected(allowed.error());
    return recovery.startup_failure();
}

void startup_quit_command(StateRegistry& states)
{
    // An exit while a recovery restore runs would leave the data half
    // replaced; it is refused, and the user quits again afterwards.
    if (auto recovery = states.try_get<RecoveryState>(); recovery && recovery->restore_in_progress.load()) return;
    if (auto exits = states.try_get<ExitRequests>()) exits->request_exit(0);
}

void to_json(nlohmann::json& out, const StartupFailure& failure) { out = startup_failure_json(failure); }

void register_recovery_commands(commands::CommandTable& table)
{
    using commands::Mode;
    table.bind("startup_failure", Mode::Thread, commands::state<RecoveryState>("state"), commands::calling_webview,
               commands::app_handle, [](RecoveryState& recovery, commands::CallingWebview webview, commands::AppHandle app) {
                   return startup_failure_command(recovery, webview.label, app.states);
               });
    table.bind("startup_quit", Mode::Thread, commands::app_handle,
               [](commands::AppHandle app) { startup_quit_command(app.states); });
}

} // namespace corvane::app
