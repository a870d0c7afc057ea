#pragma once
// The command probe's arguments: shapes learnt from each command's own
// refusals, and the hostile values it mutates them with.
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/command_call.h"

namespace corvane::probe {

using commands::Json;

// Commands the probe never calls. None at present: the exit commands reach
// a counting stand-in of the shell's event loop.
bool skipped_command(const std::string& name);

// What the learning of one command's arguments has found so far.
struct Learning {
    std::map<std::string, std::string> last_field; // per key: the nested field added last
};

// Mends `args` after a refusal; false when the refusal says nothing more
// about the arguments (the body itself refused, or the shape did not change).
bool mend_arguments(Json& args, const std::string& refusal, Learning& learning);

struct Mutation {
    commands::CallArguments arguments;
};

// A call's arguments: the learnt shape, mutated (or now and then as it is,
// with the ids of other records put in).
Mutation mutate(const Json& shape, const std::vector<std::string>& ids, std::mt19937& random,
                const std::filesystem::path& home);

// The token every path-like string carries: no file named with it may appear
// outside the home.
const std::string& marker();

} // namespace corvane::probe
