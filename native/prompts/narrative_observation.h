#pragma once
// The summary prompt's observation block rearranged for narrative writing:
// the student's first name, the observation frame, a clock-time activity
// timeline, per-activity figures when rates varied, and the notes placed in
// clock time beside the activity changes and recorded episodes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/prompt_inputs.h"
#include "prompts/activity_spans.h"

namespace corvane::prompts {

std::expected<std::string, std::string> compose_narrative_observation(std::string user_text,
                                                                      const analysis::SummaryPromptInput& input);

bool summary_input_is_sparse(const analysis::SummaryPromptInput& input);
bool is_interval_method(std::string_view method);

// The session's start in seconds after midnight, from the first readable
// "Time: … to …" frame line.
std::optional<std::int64_t> read_clock_base(const std::vector<std::string>& frame_lines,
                                            const analysis::SummaryPromptInput& input);
std::string drop_clock_seconds(std::string_view line);
std::string strip_trailing_tags(std::string_view text);

struct RateSpread {
    std::string name;
    double spread = 0;
};
std::vector<RateSpread> rate_spreads_by_activity(const analysis::SummaryPromptInput& input,
                                                 const std::vector<ActivitySpan>& spans);
bool is_figure_led(const analysis::SummaryPromptInput& input, const std::vector<ActivitySpan>& spans);

} // namespace corvane::prompts
