#pragma once
// The per-session digest prompt: the pack's digest system text, and the
// session as a `<session>` block with a word budget.
#include <expected>
#include <string>

#include "analysis/prompt_inputs.h"
#include "prompt_packs/policy_pack.h"
#include "prompts/wording.h"

namespace corvane::prompts {

std::expected<PromptMessages, std::string> compose_session_digest_prompt(const analysis::SessionDigestInput& input,
                                                                         const DigestPackTexts& texts);

// "tag 4, other 2": the distinct cleaned tags of one side, most frequent
// first, ties in first-appearance order.
std::string abc_tag_counts(const std::vector<analysis::AbcEntry>& entries, bool antecedent);

} // namespace corvane::prompts
