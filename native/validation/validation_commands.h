#pragma once
#include "commands/command_table.h"

namespace corvane::validation {

// validate_claims, validate_prose, analyze_cross_session_evidence and
// infer_function_cmd: synchronous, answered on the thread that delivered the
// call.
void register_validation_commands(commands::CommandTable& table);

} // namespace corvane::validation
