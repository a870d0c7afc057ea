#pragma once
// Function evidence compared across sessions, and a behaviour's likely
// function inferred from its ABC tag counts.
#include <optional>
#include <string>
#include <utility>

#include "analysis/validation_inputs.h"
#include "commands/json_writer.h"

namespace corvane::validation {

// The function that leads one session's analysis of one behaviour, with its
// confidence; none when nothing leads or the lead is "insufficient".
std::optional<std::pair<std::string, std::string>> best_session_function(const analysis::Json& behavior_analysis);

// {contradictions, convergentEvidence}.
commands::JsonText analyze_cross_session_evidence(const analysis::EvidenceAnalysisInput& input);

struct InferredFunction {
    std::string primary;    // escape, attention, tangible, automatic or undetermined
    std::string confidence; // strong, moderate or insufficient
};

InferredFunction infer_function(const analysis::ChainAnalysis& chain, const std::optional<analysis::TagSet>& tag_set);
// {primary, confidence}.
commands::JsonText infer_function_cmd(const analysis::ChainAnalysis& chain, const std::optional<analysis::TagSet>& tag_set);

} // namespace corvane::validation
