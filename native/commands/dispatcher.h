#pragma once
#include <cstddef>

#include "commands/command_call.h"

namespace corvane::commands {

class CommandTable;

// Task calls accepted and not yet answered: work the page started that an
// exit should not cut off halfway.
std::size_t calls_in_flight();

// Routes a call to the command of that exact name in `table`. Returns false,
// leaving the call unanswered, when no command has the name. Every call it
// accepts gets exactly one reply. (The application's own table:
// dispatch_command, app/all_commands.h.)
bool dispatch_command_in(const CommandTable& table, AppHandle app, CommandCall&& call);

} // namespace corvane::commands
