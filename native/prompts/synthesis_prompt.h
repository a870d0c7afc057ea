#pragma once
// The multi-session portrait prompt: the clinical findings of each session,
// with an example portrait matched to the number of sessions.
#include <string>
#include <string_view>

#include "analysis/prompt_inputs.h"
#include "prompts/wording.h"

namespace corvane::prompts {

PromptMessages compose_synthesis_prompt(const analysis::SynthesisInput& input);
// The findings text without its FUNCTION_HYPOTHESES section.
std::string remove_function_hypotheses(std::string_view text);

} // namespace corvane::prompts
