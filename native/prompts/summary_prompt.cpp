/*
 * Assembles two user messages around the observation block, choosing the wording by recording
 * method. The summary path appends claims and rules after the block and then reshapes the whole
 * text, which can fail; the claim path sends the block as composed and returns no error.
 */
#include "prompts/summary_prompt.h"

#include <fmt/format.h>

#include "prompts/narrative_observation.h"
#include "prompts/observation_block.h"

namespace corvane::prompts {

std::expected<PromptMessages, std::string> compose_summary_prompt(const analysis::SummaryPromptInput& input,
                                                                  const SummaryPackTexts& texts)
{
    const bool anecdotal = input.config.method == "ANECDOTAL";
    std::string user = texts[summary_text::intro];
    user += compose_observation_block(observation_context(input, false));
    if (input.constraints) {
        // An empty list of validated claims still gets the preamble and the closing text, with
        // nothing between them.
        user += texts[anecdotal ? summary_text::narrative_validated_claims_preamble : summary_text::validated_claims_preamble];
        std::size_t k = 0;
        for (const auto& claim : input.constraints->validated) user += fmt::format("{}. [{}] {}\n", ++k, claim.type, claim.claim);
        user += texts[summary_text::validated_claims_close];
    }
    if (summary_input_is_sparse(input)) user += texts[summary_text::sparse_data];
    user += texts[anecdotal ? summary_text::narrative_rules_footer : summary_text::rules_footer];
    // Reshaping comes last because it works on the finished text; user is moved from here and must
    // not be read afterwards.
    auto reshaped = compose_narrative_observation(std::move(user), input);
    if (!reshaped) return std::unexpected(std::move(reshaped.error()));
    return system_and_user(texts[summary_text::local_role], std::move(*reshaped));
}

PromptMessages compose_claim_extraction_prompt(const analysis::ClaimExtractionInput& input, const SummaryPackTexts& texts)
{
    const std::string_view method = input.config.method;
    // Any method other than ANECDOTAL, ABC included, gets the interval instruction; ABC then adds
    // its quote rule to it.
    std::string user = texts[method == "ANECDOTAL" ? summary_text::extraction_narrative_instruction
                                                   : summary_text::extraction_interval_instruction];
    if (method == "ABC") user += texts[summary_text::extraction_abc_quote_rule];
    user += compose_observation_block(observation_context(input, true));
    return system_and_user(texts[summary_text::extraction_system], std::move(user));
}

} // namespace corvane::prompts
