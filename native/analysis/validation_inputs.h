#pragma once
// The arguments of the checks of generated text and of the evidence and
// function analyses: the claim check, the prose check, the narrative counts
// both carry, the tag counts and tag set of the function inference, and the
// sessions of the cross-session evidence analysis. Free JSON members (the
// statistics, the FBA analysis) are kept as they came.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "analysis/claim_records.h"
#include "analysis/evidence_records.h"
#include "analysis/observation_records.h"
#include "analysis/prompt_inputs.h"
#include "analysis/schema.h"

namespace corvane::analysis {

// Counts over a session's narrative entries: how many, and how many carry
// each tag.
struct NarrativeStatsForValidation {
    std::optional<std::uint32_t> total_entries;
    std::optional<std::unordered_map<std::string, std::uint32_t>> tag_counts;
};

template <>
struct Schema<NarrativeStatsForValidation> {
    static constexpr std::string_view name = "NarrativeStatsForValidation";
    static constexpr std::tuple fields{
        field("totalEntries", &NarrativeStatsForValidation::total_entries),
        field("tagCounts", &NarrativeStatsForValidation::tag_counts),
    };
};

// The claims the model extracted, with the session record to check them by.
struct ValidateClaimsInput {
    std::vector<Claim> claims;
    std::optional<std::vector<Json>> stats;
    std::optional<std::vector<LogEntryForValidation>> log_entries;
    std::optional<Json> fba_analysis;
    std::optional<std::vector<NarrativeEntryForValidation>> narrative_entries;
    std::optional<std::string> session_notes;
    std::optional<NarrativeStatsForValidation> narrative_stats;
    std::optional<double> resolved_elapsed_sec;
    std::optional<std::string> observation_date;
    std::optional<std::string> observation_time;
    std::optional<std::vector<AbcEntryForValidation>> abc_entries;
};

template <>
struct Schema<ValidateClaimsInput> {
    static constexpr std::string_view name = "ValidateClaimsInput";
    static constexpr std::tuple fields{
        field("claims", &ValidateClaimsInput::claims),
        field("stats", &ValidateClaimsInput::stats),
        field("logEntries", &ValidateClaimsInput::log_entries),
        field("fbaAnalysis", &ValidateClaimsInput::fba_analysis),
        field("narrativeEntries", &ValidateClaimsInput::narrative_entries),
        field("sessionNotes", &ValidateClaimsInput::session_notes),
        field("narrativeStats", &ValidateClaimsInput::narrative_stats),
        field("resolvedElapsedSec", &ValidateClaimsInput::resolved_elapsed_sec),
        field("observationDate", &ValidateClaimsInput::observation_date),
        field("observationTime", &ValidateClaimsInput::observation_time),
        field("abcEntries", &ValidateClaimsInput::abc_entries),
    };
};

// Generated prose, with the session record to check it by. A summary
// written in one pass from the session's figures carries those figures as
// its summary prompt was given them (`config` to `peerEveryN`, the members of
// that prompt's input under the same keys); without them the record is the
// narrative entries, the notes and the observation frame alone.
struct ValidateProseInput {
    std::string prose;
    std::optional<std::vector<NarrativeEntryForValidation>> narrative_entries;
    std::optional<std::string> session_notes;
    std::optional<NarrativeStatsForValidation> narrative_stats;
    std::optional<double> resolved_elapsed_sec;
    std::optional<std::string> observation_date;
    std::optional<std::string> observation_time;
    std::optional<std::vector<ActivityLogEntry>> activity_log;
    std::optional<std::vector<ActivitySetEntry>> activity_set;
    std::optional<PromptConfig> config;
    std::optional<std::vector<BehaviorStat>> stats;
    std::optional<std::vector<BehaviorStat>> peer_stats;
    std::optional<std::vector<LogEntry>> log_entries;
    std::optional<std::vector<AbcEntry>> abc_entries;
    std::optional<std::vector<DurationEntry>> duration_entries;
    std::optional<std::vector<LatencyEntry>> latency_entries;
    std::optional<std::vector<Json>> data;
    std::optional<bool> peer_enabled;
    std::optional<double> peer_every_n;
};

template <>
struct Schema<ValidateProseInput> {
    static constexpr std::string_view name = "ValidateProseInput";
    static constexpr std::size_t array_elements = 9;
    static constexpr std::tuple fields{
        field("prose", &ValidateProseInput::prose),
        field("narrativeEntries", &ValidateProseInput::narrative_entries),
        field("sessionNotes", &ValidateProseInput::session_notes),
        field("narrativeStats", &ValidateProseInput::narrative_stats),
        field("resolvedElapsedSec", &ValidateProseInput::resolved_elapsed_sec),
        field("observationDate", &ValidateProseInput::observation_date),
        field("observationTime", &ValidateProseInput::observation_time),
        field("activityLog", &ValidateProseInput::activity_log),
        field("activitySet", &ValidateProseInput::activity_set),
        // The figures of a summary written in one pass; an array of the first
        // nine values alone still reads.
        field("config", &ValidateProseInput::config).with_default(),
        field("stats", &ValidateProseInput::stats).with_default(),
        field("peerStats", &ValidateProseInput::peer_stats).with_default(),
        field("logEntries", &ValidateProseInput::log_entries).with_default(),
        field("abcEntries", &ValidateProseInput::abc_entries).with_default(),
        field("durationEntries", &ValidateProseInput::duration_entries).with_default(),
        field("latencyEntries", &ValidateProseInput::latency_entries).with_default(),
        field("data", &ValidateProseInput::data).with_default(),
        field("peerEnabled", &ValidateProseInput::peer_enabled).with_default(),
        field("peerEveryN", &ValidateProseInput::peer_every_n).with_default(),
    };
};

// Antecedent and consequence tags with their counts.
struct ChainAnalysis {
    std::optional<std::vector<TagCount>> antecedents;
    std::optional<std::vector<TagCount>> consequences;
};

template <>
struct Schema<ChainAnalysis> {
    static constexpr std::string_view name = "ChainAnalysis";
    static constexpr std::tuple fields{
        field("antecedents", &ChainAnalysis::antecedents),
        field("consequences", &ChainAnalysis::consequences),
    };
};

// The student's consequence tags with the functions they serve.
struct TagSet {
    std::optional<std::vector<ConsequenceTag>> consequences;
};

template <>
struct Schema<TagSet> {
    static constexpr std::string_view name = "TagSet";
    static constexpr std::tuple fields{field("consequences", &TagSet::consequences)};
};

// The sessions whose function analyses are compared.
struct EvidenceAnalysisInput {
    std::vector<SessionEvidence> sessions;
};

template <>
struct Schema<EvidenceAnalysisInput> {
    static constexpr std::string_view name = "EvidenceAnalysisInput";
    static constexpr std::tuple fields{field("sessions", &EvidenceAnalysisInput::sessions)};
};

} // namespace corvane::analysis
