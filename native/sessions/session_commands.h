#pragma once
// The ten session commands' bindings. Every failure after the arguments were
// read answers a CommandError.
namespace corvane::commands {
class CommandTable;
}

namespace corvane::sessions {

void register_session_commands(commands::CommandTable& table);

} // namespace corvane::sessions
