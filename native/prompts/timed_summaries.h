#pragma once
// Duration episodes and latency trials condensed per behaviour into the
// `duration_summary` and `latency_summary` blocks the digest and extraction
// prompts insert as they are.
#include <string>
#include <vector>

#include "analysis/observation_records.h"

namespace corvane::prompts {

std::string summarize_duration_entries(const std::vector<analysis::DurationEntry>& entries, double session_seconds);
std::string summarize_latency_entries(const std::vector<analysis::LatencyEntry>& entries);

} // namespace corvane::prompts
