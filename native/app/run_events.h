#pragma once
// The event loop's requests to end, decided by the application: while a
// start-up restore installs a backup or the exit sequence runs, the loop may
// end only for a restart.
#include <optional>

#include "app/exit_protocol.h"

namespace corvane::app {

class StateRegistry;

enum class RunExit { Proceed, Prevent };

// An exit request with an optional code. Runs the one-time clean-up when the
// exit is not guarded. Main thread.
RunExit handle_run_event(StateRegistry& states, std::optional<int> code, ExitProtocol& exits = exit_protocol());

} // namespace corvane::app
