/*
 * Gives the block composer one shape to work from, whatever prompt input a caller holds.
 * observation_context builds that shape by reference, putting empty lists where the input has
 * none, and compose_observation_block then reads those lists without testing for presence. The
 * lists are not copied, so the input must stay alive until the block is composed.
 */
#pragma once
// One session as the `<observation>` block the summary and claim-extraction
// prompts carry; with `number_notes` the notes and entries are numbered so
// that claims can cite them.
#include <string>
#include <vector>

#include "analysis/prompt_inputs.h"

namespace corvane::prompts {

struct ObservationContext {
    const analysis::PromptConfig& config;
    const std::vector<analysis::LogEntry>& log_entries;
    const std::vector<analysis::AbcEntry>& abc_entries;
    const std::vector<analysis::NarrativeEntry>& narrative_entries;
    std::string_view session_notes;
    const std::vector<analysis::DurationEntry>& duration_entries;
    const std::vector<analysis::LatencyEntry>& latency_entries;
    // This and the next two stay optional, so code that reads them must test each one first.
    const std::optional<std::vector<analysis::BehaviorStat>>& stats;
    const std::optional<std::vector<analysis::BehaviorStat>>& peer_stats;
    const std::optional<std::vector<analysis::ActivitySetEntry>>& activity_set;
    // It is 0 when the input gives no duration; duration totals then show no share of the session.
    double session_seconds = 0;
    bool number_notes = false;
};

template <class Input>
ObservationContext observation_context(const Input& in, bool number_notes)
{
    // The context holds references, so the empty lists must outlive this call; as plain locals
    // they would dangle on return.
    static const std::vector<analysis::LogEntry> no_log;
    static const std::vector<analysis::AbcEntry> no_abc;
    static const std::vector<analysis::NarrativeEntry> no_narrative;
    static const std::vector<analysis::DurationEntry> no_duration;
    static const std::vector<analysis::LatencyEntry> no_latency;
    // Values are given in member order. Both arms of each list choice are const lvalues of one
    // type, so no temporary is made that a reference could be left pointing to.
    return ObservationContext{in.config,
                              in.log_entries ? *in.log_entries : no_log,
                              in.abc_entries ? *in.abc_entries : no_abc,
                              in.narrative_entries ? *in.narrative_entries : no_narrative,
                              in.session_notes ? std::string_view(*in.session_notes) : std::string_view(),
                              in.duration_entries ? *in.duration_entries : no_duration,
                              in.latency_entries ? *in.latency_entries : no_latency,
                              in.stats,
                              in.peer_stats,
                              in.activity_set,
                              in.duration.value_or(0),
                              number_notes};
}

std::string compose_observation_block(const ObservationContext& context);

// A note's line breaks become spaces: the block keeps one record per line.
std::string fold_line_breaks(std::string_view text);

} // namespace corvane::prompts
