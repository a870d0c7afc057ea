#pragma once
// The two FBA narrative prompts for the behaviour-analytic observations
// section: the descriptive one, and the one that frames evidence slots.
// Their texts are the program's own; values go in verbatim.
#include <optional>
#include <string>

#include "analysis/fba_inputs.h"
#include "prompts/fba_blocks.h"
#include "prompts/wording.h"

namespace corvane::prompts {

PromptMessages compose_fba_descriptive_prompt(const analysis::FbaDescriptivePromptInput& input);
PromptMessages compose_fba_section_prompt(const analysis::FbaSectionPromptInput& input);

void format_prior_context(PromptParts& parts, const std::optional<std::string>& prior_context);
void format_fba_digest_header(PromptParts& parts, const analysis::BehaviorSummary& digest);
std::string format_qualitative_context(const analysis::QualitativeContext& context);

// The last `units` UTF-16 code units of a UTF-8 text, starting on a whole
// character.
std::string_view utf16_tail(std::string_view text, std::size_t units);

} // namespace corvane::prompts
