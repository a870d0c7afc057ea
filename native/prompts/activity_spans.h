#pragma once
// The activity periods of a session as the summary's clock wording sees them:
// labelled spans in whole seconds after the observation start, and the clock
// range a span covers on the 12-hour dial. Shared by the summary prompt and
// the prose check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/observation_records.h"
#include "prompts/wording.h"

namespace corvane::prompts {

struct ActivitySpan {
    std::string label;
    std::int64_t elapsed_start = 0;
    std::int64_t elapsed_end = 0;
    std::int64_t wall_start = 0;
    std::int64_t wall_end = 0;
};

// The spans of the activity log, named from the activity set; empty when the
// log is absent or yields fewer than two spans.
std::vector<ActivitySpan> collect_activity_spans(const std::optional<std::vector<analysis::ActivityLogEntry>>& log,
                                                 const std::optional<std::vector<analysis::ActivitySetEntry>>& set);

} // namespace corvane::prompts
