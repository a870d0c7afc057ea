#pragma once
#include "commands/command_call.h"

namespace corvane::commands {

// Routes a call to the command of that exact name. Returns false, leaving the
// call unanswered, when no command has the name; the shell then rejects it
// with "Command {} not found". Every call it accepts gets exactly one reply.
bool dispatch_command(AppHandle app, CommandCall&& call);

} // namespace corvane::commands
