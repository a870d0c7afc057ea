#pragma once
// The session summary prompt (the observation block reshaped for narrative
// writing, with the claims that passed validation) and the claim-extraction
// prompt (the block with numbered notes), both worded from the summary
// bundle of the prompt pack.
#include <expected>
#include <string>

#include "analysis/prompt_inputs.h"
#include "prompt_packs/policy_pack.h"
#include "prompts/wording.h"

namespace corvane::prompts {

std::expected<PromptMessages, std::string> compose_summary_prompt(const analysis::SummaryPromptInput& input,
                                                                  const SummaryPackTexts& texts);
PromptMessages compose_claim_extraction_prompt(const analysis::ClaimExtractionInput& input, const SummaryPackTexts& texts);

} // namespace corvane::prompts
