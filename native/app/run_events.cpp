/*
 * Decides whether the event loop may end, letting only a restart through during a restore or exit
 * sequence and otherwise cleaning up first.
 */
#include "app/run_events.h"

#include "app/exit_requests.h"
#include "app/recovery_state.h"
#include "base/state_registry.h"

namespace corvane::app {

RunExit handle_run_event(StateRegistry& states, std::optional<int> code, ExitProtocol& exits)
{
    auto recovery = states.try_get<RecoveryState>();
    const bool guarded = (recovery && recovery->restore_in_progress.load()) || exits.in_progress.load();
    // A request without a code compares unequal, so it is prevented.
    if (guarded) return code == kRestartExitCode ? RunExit::Proceed : RunExit::Prevent;
    exit_cleanup(states, exits);
    return RunExit::Proceed;
}

} // namespace corvane::app
