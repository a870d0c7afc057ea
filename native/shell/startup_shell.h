#pragma once
// The shell's part of the start-up sequence: the GTK application, the set-up
// step that opens the first window, and the report of a start that failed.
#include <expected>
#include <string>

#include "config/app_context.h"
#include "base/state_registry.h"
#include "shell/shell_options.h"

namespace corvane::shell {

class Shell;

// Builds the GTK application, installs the shell and runs the event loop.
// Returns the process's exit status.
int run_shell(const app::AppContext& context, app::StateRegistry& states, const ShellOptions& options,
              const char* program);

// What the set-up step could not do: open the main window after the data
// opened (the user is told, exit status 1), or not even the recovery window
// (an internal fault that ends the process).
struct SetupFailure {
    enum class Window { Main, Recovery } window = Window::Main;
    std::string text;
};

// Where the data opens: the databases (then the main window) or, when they
// cannot be opened, the recovery window.
std::expected<void, SetupFailure> open_databases_or_recovery(Shell& shell);

// The recovery window of a start whose data could not be opened
// (RecoveryState registered): it refuses to close while a restore runs.
std::expected<void, std::string> open_recovery_window(Shell& shell);

// The application could not be built: both standard-error lines, the native
// alert "Corvane couldn't start", then exit status 1.
[[noreturn]] void report_start_failure(const app::AppContext& context, const std::string& error);

} // namespace corvane::shell
