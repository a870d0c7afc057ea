#pragma once
// Every command name the front end may call, with the way it runs. This list
// is fixed with the program: a command's execution mode is part of its
// contract with the front end, so a binding must agree with it.
#include <span>
#include <string_view>

namespace corvane::commands {

enum class Mode {
    Thread, // runs to completion on the thread that delivered the call
    Task,   // runs as a detached task on the async runtime
};

struct CommandSpec {
    std::string_view name;
    Mode mode;
};

// The 200 commands, grouped by the module that owns their bodies.
std::span<const CommandSpec> all_command_specs();

} // namespace corvane::commands
