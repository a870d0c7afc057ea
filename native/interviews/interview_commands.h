#pragma once
// The interview, interview-audio and indirect ABC commands' bindings; their
// failures are plain texts.
namespace corvane::commands {
class CommandTable;
}

namespace corvane::interviews {

void register_interview_commands(commands::CommandTable& table);

} // namespace corvane::interviews
