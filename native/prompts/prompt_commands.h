#pragma once
// The prompt-builder commands and the summary tier, bound to the dispatcher.
namespace corvane::commands {
class CommandTable;
}

namespace corvane::prompts {

void register_prompt_commands(commands::CommandTable& table);

} // namespace corvane::prompts
