#pragma once
// How much material a session holds for its summary, and the sampling the
// model uses for it.
#include <cstdint>
#include <string_view>

#include "commands/json_writer.h"

namespace corvane::prompts {

struct SummaryParams {
    std::string_view tier; // "sparse", "moderate" or "rich"
    std::uint32_t num_predict = 0;
    double temperature = 0; // single-precision values, written in their shortest form
    double min_p = 0;
};

SummaryParams compute_summary_params(std::uint32_t log_entries, std::uint32_t abc_entries,
                                     std::uint32_t narrative_entries, std::uint32_t activity_periods);

// {"tier":…,"overrides":{"num_predict":…,"temperature":…,"min_p":…}}
commands::JsonText summary_params_json(const SummaryParams& params);

} // namespace corvane::prompts
