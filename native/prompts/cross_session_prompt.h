#pragma once
// The cross-session summary prompt over a student's sessions: the variant's
// pack texts around the context, the per-session digests, the phase figures,
// the phase comparisons and the ABC chains; and the date wordings it shares
// with the portrait prompt.
#include <expected>
#include <string>
#include <string_view>

#include "analysis/prompt_inputs.h"
#include "prompt_packs/policy_pack.h"
#include "prompts/wording.h"

namespace corvane::prompts {

std::string_view cross_session_task(const analysis::CrossSessionSummaryInput& input);
std::expected<PromptMessages, std::string> compose_cross_session_summary_prompt(const analysis::CrossSessionSummaryInput& input,
                                                                                const CrossSessionPackTexts& texts);
std::expected<std::string, std::string> render_cross_session_value(const analysis::Json& value, std::uint32_t total);
std::string instance_count_wording(std::string_view label, std::uint64_t count, std::uint64_t total);
std::string format_long_date(std::string_view text);
std::string format_short_date(std::string_view text);
std::string format_date_range(std::string_view range);
std::string remove_digest_pronouns(std::string_view digest, std::string_view student_name);

} // namespace corvane::prompts
