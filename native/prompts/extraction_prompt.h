#pragma once
// The clinical-findings extraction prompt of one session, and the wordings
// it shares with the observation block (narrative entries) and the portrait
// prompt (the closing rules).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/prompt_inputs.h"
#include "prompts/wording.h"

namespace corvane::prompts {

std::expected<PromptMessages, std::string> compose_extraction_prompt(const analysis::ExtractionInput& input);

// The serving task: "abc_extraction" for method exactly "ABC", else "rate_extraction".
std::string_view extraction_task(const analysis::ExtractionInput& input);

// "2:05 — text [tag, tag]" (the time only when `elapsed` is given).
std::string format_narrative_entry(const analysis::NarrativeEntry& entry);

// The closing rules text, beginning with its blank line.
extern const std::string_view kClosingRulesText;

// A date's calendar part: before its first "T", at most 10 bytes, ending on
// a character boundary.
std::string date_label(std::string_view date);

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character.
std::string_view cut_to_bytes(std::string_view text, std::size_t bytes);

struct IntervalScore {
    std::uint64_t recorded = 0, scored = 0;
    std::int64_t percent = 0;
};
IntervalScore score_interval_behavior(const std::vector<const analysis::Json*>& records, std::size_t behavior);
std::uint64_t count_frequency_events(const std::vector<analysis::Json>& events, std::string_view subject,
                                     std::size_t behavior, double window);

} // namespace corvane::prompts
