#pragma once
// The application's command table: every module's registration in one list,
// the one place that names every module that owns commands.
#include "commands/command_call.h"
#include "commands/command_table.h"

namespace corvane::commands {

// Every module's registration, in one list (app/all_commands.cpp).
void register_all_commands(CommandTable& table);

// The table of the application's commands, built on first use from every
// module's registration function.
const CommandTable& production_command_table();

// Routes a call to the application's command of that exact name. Returns
// false, leaving the call unanswered, when no command has the name; the shell
// then rejects it with "Command {} not found". Every call it accepts gets
// exactly one reply.
bool dispatch_command(AppHandle app, CommandCall&& call);

} // namespace corvane::commands
