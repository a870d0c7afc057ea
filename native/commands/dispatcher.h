#pragma once
#include <cstddef>

#include "commands/command_call.h"

namespace corvane::commands {

class CommandTable;

// Routes a call to the command of that exact name. Returns false, leaving the
// call unanswered, when no command has the name; the shell then rejects it
// with "Command {} not found". Every call it accepts gets exactly one reply.
bool dispatch_command(AppHandle app, CommandCall&& call);

// Task calls accepted and not yet answered: work the page started that an
// exit should not cut off halfway.
std::size_t calls_in_flight();

// The same routing over a table of the caller's choosing (tests, benchmarks).
bool dispatch_command_in(const CommandTable& table, AppHandle app, CommandCall&& call);

} // namespace corvane::commands
