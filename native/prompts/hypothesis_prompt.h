#pragma once
// The FBA hypothesis prompt: the facts the page worked out, laid out under
// fixed labels, with the pack's instruction texts for the mode.
#include <expected>
#include <string>

#include "analysis/fba_inputs.h"
#include "prompt_packs/policy_pack.h"
#include "prompts/wording.h"

namespace corvane::prompts {

std::expected<PromptMessages, std::string> compose_fba_hypothesis_prompt(const analysis::FbaHypothesisPromptInput& input,
                                                                         const HypothesisTexts& texts);
std::string hypothesis_behavior_phrase(std::string_view behavior);
bool is_phrase_preposition(std::string_view word);

} // namespace corvane::prompts
