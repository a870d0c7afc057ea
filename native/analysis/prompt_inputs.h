/*
 * Pairs each prompt input struct with a Schema specialization that ties JSON keys to its members,
 * so the set of keys and the C++ layout are declared side by side. Larger inputs are built from
 * smaller ones by value: an ExtractionInput holds a PortraitSession, and the summary and claim
 * inputs hold a PromptConfig, so the inner types must come first. A std::optional member can tell
 * an absent value from an empty or zero one; a plain member has no such state. Values that
 * describe the same thing in two places are not compared here, so a builder sees both as they were
 * given.
 */
#pragma once
// The `input` arguments of the session and cross-session prompt builders:
// the session digest, the clinical-findings extraction and its portrait
// session, the portrait synthesis, the session summary with its
// constraints, the claim extraction and the cross-session summary, with the
// session header (`PromptConfig`) the summary and claim inputs share.
// Nothing here is checked beyond kinds and the checks of the element
// records; what a builder refuses is the builder's.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/claim_records.h"
#include "analysis/digest_records.h"
#include "analysis/evidence_records.h"
#include "analysis/observation_records.h"
#include "analysis/phase_records.h"
#include "analysis/rate_records.h"
#include "analysis/schema.h"

namespace corvane::analysis {

// One session to condense into a digest prompt.
struct SessionDigestInput {
    std::string student_name;
    std::optional<std::string> student_pronouns;
    std::string date;
    std::string method; // checked by the builder
    std::optional<std::string> context;
    std::optional<std::string> session_notes;
    // Without std::optional this member cannot show that no duration was given: 0 is both its
    // initial value and a possible reading. PortraitSession and SummaryPromptInput hold theirs as
    // optional, so code moved between the inputs must not assume the same test for absence.
    double duration = 0; // seconds; the builder refuses a negative value
    std::optional<std::uint64_t> wall_minutes;
    std::optional<std::uint32_t> interval_count;
    std::optional<std::vector<BehaviorRate>> behavior_rates;
    std::optional<std::vector<BehaviorRate>> peer_behavior_rates;
    // ObserverNote derives from NarrativeEntry, so one note can be passed as a `const
    // NarrativeEntry&`. The vectors are unrelated types, though: this one cannot go to a function
    // that takes a vector of NarrativeEntry.
    std::optional<std::vector<ObserverNote>> notes;
    std::optional<std::vector<AbcEntry>> abc_entries;
    std::optional<std::vector<AbcEntry>> abc_counting_entries;
    // An element may be an open episode with neither `duration` nor `end_elapsed`, so a total over
    // the list has to decide what to do with it. With episodes of 30, none and 45 seconds, the
    // timed total is 75 over two episodes, not three.
    std::optional<std::vector<DurationEntry>> duration_entries;
    std::optional<std::vector<LatencyEntry>> latency_entries;
    std::optional<std::vector<ActivityBreakdown>> activity_breakdown;
    // The ids that `activity` in the ABC entries refers to. The value "other" is no id of this
    // set; its wording is in the entry's `activity_text`. No check here ties the two lists
    // together, so a lookup must allow for an id with no match.
    std::optional<std::vector<ActivitySetEntry>> activity_set;
};

// The specialization follows its struct directly because the member pointers need the members
// declared, and because it has to be visible before anything uses Schema<SessionDigestInput>; the
// primary template would otherwise be chosen.
template <>
struct Schema<SessionDigestInput> {
    static constexpr std::string_view name = "SessionDigestInput";
    // The tuple's element types are deduced from the field() calls. The compiler checks that each
    // named member exists, but not that the key beside it is the right one: `behavior_rates` and
    // `peer_behavior_rates` have the same type, so swapping their pointers would still compile and
    // would exchange target and peer data. A new member needs its own line here to get a key.
    static constexpr std::tuple fields{
        field("studentName", &SessionDigestInput::student_name),
        field("studentPronouns", &SessionDigestInput::student_pronouns),
        field("date", &SessionDigestInput::date),
        field("method", &SessionDigestInput::method),
        field("context", &SessionDigestInput::context),
        field("sessionNotes", &SessionDigestInput::session_notes),
        field("duration", &SessionDigestInput::duration),
        field("wallMinutes", &SessionDigestInput::wall_minutes),
        field("intervalCount", &SessionDigestInput::interval_count),
        field("behaviorRates", &SessionDigestInput::behavior_rates),
        field("peerBehaviorRates", &SessionDigestInput::peer_behavior_rates),
        field("notes", &SessionDigestInput::notes),
        field("abcEntries", &SessionDigestInput::abc_entries),
        field("abcCountingEntries", &SessionDigestInput::abc_counting_entries),
        field("durationEntries", &SessionDigestInput::duration_entries),
        field("latencyEntries", &SessionDigestInput::latency_entries),
        field("activityBreakdown", &SessionDigestInput::activity_breakdown),
        field("activitySet", &SessionDigestInput::activity_set),
    };
};

// One observation session as the extraction prompt reads it. `data` and
// `peer_data` hold one interval record per interval and
// `frequency_events` one event per element, as free JSON the builder looks
// into.
struct PortraitSession {
    std::string date;
    std::optional<std::string> method;
    std::optional<std::vector<AbcEntry>> abc_entries;
    std::optional<std::vector<ActivitySetEntry>> activity_set;
    // A log entry's `interval` counts from 0, as positions in this list do, but nothing here
    // compares it with the list's length. An entry with interval 12 has a matching element only if
    // the list has at least 13.
    std::optional<std::vector<Json>> data;
    std::optional<std::vector<BehaviorDefinition>> behaviors;
    std::optional<std::vector<NarrativeEntry>> narrative_entries;
    std::optional<std::vector<DurationEntry>> duration_entries;
    std::optional<std::vector<LatencyEntry>> latency_entries;
    std::optional<double> duration;
    // Three states: absent, false and true. Testing the optional itself asks only whether a value
    // was given, so `if (peer_enabled)` is also taken for a given false; the value needs
    // `*peer_enabled` or `value_or(false)`.
    std::optional<bool> peer_enabled;
    // Held as a double, so 0, a negative number or a fraction such as 2.5 fits the type.
    // Arithmetic that divides by it or uses it as a step must deal with these first.
    std::optional<double> peer_every_n;
    std::optional<std::vector<Json>> peer_data;
    std::optional<double> interval_sec;
    std::optional<double> derived_window_sec;
    std::optional<std::vector<ActivityBreakdown>> activity_breakdown;
    std::optional<std::string> ai_summary;
    std::optional<std::string> function_analysis;
    std::optional<std::string> session_notes;
    std::optional<std::vector<LogEntry>> log_entries;
    std::optional<std::vector<ActivityLogEntry>> activity_log;
    std::optional<std::vector<Json>> frequency_events;
};

template <>
struct Schema<PortraitSession> {
    static constexpr std::string_view name = "PortraitSession";
    static constexpr std::tuple fields{
        field("date", &PortraitSession::date),
        field("method", &PortraitSession::method),
        field("abcEntries", &PortraitSession::abc_entries),
        field("activitySet", &PortraitSession::activity_set),
        field("data", &PortraitSession::data),
        field("behaviors", &PortraitSession::behaviors),
        field("narrativeEntries", &PortraitSession::narrative_entries),
        field("durationEntries", &PortraitSession::duration_entries),
        field("latencyEntries", &PortraitSession::latency_entries),
        field("duration", &PortraitSession::duration),
        field("peerEnabled", &PortraitSession::peer_enabled),
        field("peerEveryN", &PortraitSession::peer_every_n),
        field("peerData", &PortraitSession::peer_data),
        field("intervalSec", &PortraitSession::interval_sec),
        field("derivedWindowSec", &PortraitSession::derived_window_sec),
        field("activityBreakdown", &PortraitSession::activity_breakdown),
        field("aiSummary", &PortraitSession::ai_summary),
        field("functionAnalysis", &PortraitSession::function_analysis),
        field("sessionNotes", &PortraitSession::session_notes),
        field("logEntries", &PortraitSession::log_entries),
        field("activityLog", &PortraitSession::activity_log),
        field("frequencyEvents", &PortraitSession::frequency_events),
    };
};

// The per-session clinical-findings extraction.
struct ExtractionInput {
    std::string student_name;
    std::optional<std::string> student_pronouns;
    // Held by value, which is why PortraitSession is defined above. There is no absent state: a
    // default-constructed input already contains a session with an empty `date` and each optional
    // unset.
    PortraitSession session;
    std::optional<std::string> provider_tier;
};

template <>
struct Schema<ExtractionInput> {
    static constexpr std::string_view name = "ExtractionInput";
    static constexpr std::tuple fields{
        field("studentName", &ExtractionInput::student_name),
        field("studentPronouns", &ExtractionInput::student_pronouns),
        field("session", &ExtractionInput::session),
        field("providerTier", &ExtractionInput::provider_tier),
    };
};

// The multi-session portrait of one student.
struct SynthesisInput {
    std::string student_name;
    std::optional<std::string> student_pronouns;
    // A plain vector, so no findings given and an empty list of findings look the same here,
    // unlike the optional members below.
    std::vector<ExtractedFinding> extracted_findings;
    std::optional<std::string> evidence_xml;
    std::optional<std::string> session_tallies;
    std::optional<std::string> provider_tier;
    std::optional<bool> adapter_active;
};

template <>
struct Schema<SynthesisInput> {
    static constexpr std::string_view name = "SynthesisInput";
    static constexpr std::tuple fields{
        field("studentName", &SynthesisInput::student_name),
        field("studentPronouns", &SynthesisInput::student_pronouns),
        field("extractedFindings", &SynthesisInput::extracted_findings),
        field("evidenceXml", &SynthesisInput::evidence_xml),
        field("sessionTallies", &SynthesisInput::session_tallies),
        field("providerTier", &SynthesisInput::provider_tier),
        field("adapterActive", &SynthesisInput::adapter_active),
    };
};

// The session header of the summary and claim-extraction inputs, picked out
// of the page's whole session configuration.
struct PromptConfig {
    std::string student_name;
    std::optional<std::string> student_pronouns;
    // Free text, not an enumeration: this type admits any spelling, and code that branches on the
    // method needs a path for one it does not know.
    std::string method;
    std::optional<double> total_min;
    std::optional<double> interval_sec;
    std::optional<std::uint32_t> total_intervals;
    std::optional<std::vector<BehaviorDefinition>> behaviors;
    std::optional<bool> peer_enabled;
    std::optional<std::string> context;
    // Wording meant to be shown, not a sortable key: as text, "April 2, 2025" sorts before "March
    // 5, 2025".
    std::optional<std::string> date; // worded, e.g. "March 5, 2025"
    std::optional<std::string> time; // worded clock range
};

template <>
struct Schema<PromptConfig> {
    static constexpr std::string_view name = "PromptConfig";
    static constexpr std::tuple fields{
        field("studentName", &PromptConfig::student_name),
        field("studentPronouns", &PromptConfig::student_pronouns),
        field("method", &PromptConfig::method),
        field("totalMin", &PromptConfig::total_min),
        field("intervalSec", &PromptConfig::interval_sec),
        field("totalIntervals", &PromptConfig::total_intervals),
        field("behaviors", &PromptConfig::behaviors),
        field("peerEnabled", &PromptConfig::peer_enabled),
        field("context", &PromptConfig::context),
        field("date", &PromptConfig::date),
        field("time", &PromptConfig::time),
    };
};

// The claims that already passed validation, restated in the summary prompt.
struct ConstraintsInput {
    // SummaryPromptInput wraps this struct in an optional, which keeps two cases apart: no
    // constraints given at all, and constraints given whose list of validated claims is empty.
    std::vector<ValidatedClaim> validated;
};

template <>
struct Schema<ConstraintsInput> {
    static constexpr std::string_view name = "ConstraintsInput";
    static constexpr std::tuple fields{field("validated", &ConstraintsInput::validated)};
};

// One recorded session for the session summary prompt. `data` is the
// interval grid, one free JSON element per interval.
struct SummaryPromptInput {
    PromptConfig config;
    std::optional<std::vector<BehaviorStat>> stats;
    std::optional<std::vector<BehaviorStat>> peer_stats;
    std::optional<std::vector<LogEntry>> log_entries;
    std::optional<std::vector<AbcEntry>> abc_entries;
    std::optional<std::vector<ActivitySetEntry>> activity_set;
    std::optional<std::vector<NarrativeEntry>> narrative_entries;
    std::optional<std::vector<Json>> data;
    std::optional<std::vector<ActivityLogEntry>> activity_log;
    std::optional<std::vector<DurationEntry>> duration_entries;
    std::optional<std::vector<LatencyEntry>> latency_entries;
    // `config` has a `peer_enabled` of its own, and the two are independent: one may be absent or
    // say the opposite of the other. Code that reads only one of them must choose which
    // deliberately.
    std::optional<bool> peer_enabled;
    std::optional<double> peer_every_n;
    std::optional<double> duration;
    std::optional<double> frame_duration_sec;
    std::optional<std::string> session_notes;
    std::optional<std::string> provider_tier;
    std::optional<std::uint32_t> context_size;
    std::optional<ConstraintsInput> constraints;
    // Holds 0 to 255, and a given 0 differs from an absent level, so test `has_value()` apart from
    // the number. Written to a standard stream, a std::uint8_t comes out as a character; convert
    // it to a wider integer first.
    std::optional<std::uint8_t> shed_level;
};

template <>
struct Schema<SummaryPromptInput> {
    static constexpr std::string_view name = "SummaryPromptInput";
    static constexpr std::tuple fields{
        field("config", &SummaryPromptInput::config),
        field("stats", &SummaryPromptInput::stats),
        field("peerStats", &SummaryPromptInput::peer_stats),
        field("logEntries", &SummaryPromptInput::log_entries),
        field("abcEntries", &SummaryPromptInput::abc_entries),
        field("activitySet", &SummaryPromptInput::activity_set),
        field("narrativeEntries", &SummaryPromptInput::narrative_entries),
        field("data", &SummaryPromptInput::data),
        field("activityLog", &SummaryPromptInput::activity_log),
        field("durationEntries", &SummaryPromptInput::duration_entries),
        field("latencyEntries", &SummaryPromptInput::latency_entries),
        field("peerEnabled", &SummaryPromptInput::peer_enabled),
        field("peerEveryN", &SummaryPromptInput::peer_every_n),
        field("duration", &SummaryPromptInput::duration),
        field("frameDurationSec", &SummaryPromptInput::frame_duration_sec),
        field("sessionNotes", &SummaryPromptInput::session_notes),
        field("providerTier", &SummaryPromptInput::provider_tier),
        field("contextSize", &SummaryPromptInput::context_size),
        field("constraints", &SummaryPromptInput::constraints),
        field("shedLevel", &SummaryPromptInput::shed_level),
    };
};

// One session for the claim-extraction prompt.
struct ClaimExtractionInput {
    // Each member here also exists in SummaryPromptInput, but the structs share no base, so a
    // change to a common member must be made in both, in its Schema too. This input has no
    // interval grid and no peer flag beside `config`: the flag is reached through
    // `config.peer_enabled`, and a log entry's interval number has no `data` element to go with
    // it.
    PromptConfig config;
    std::optional<std::vector<BehaviorStat>> stats;
    std::optional<std::vector<BehaviorStat>> peer_stats;
    std::optional<std::vector<LogEntry>> log_entries;
    std::optional<std::vector<AbcEntry>> abc_entries;
    std::optional<std::vector<ActivitySetEntry>> activity_set;
    std::optional<std::vector<NarrativeEntry>> narrative_entries;
    std::optional<std::vector<DurationEntry>> duration_entries;
    std::optional<std::vector<LatencyEntry>> latency_entries;
    std::optional<double> duration;
    std::optional<std::string> session_notes;
    std::optional<std::string> provider_tier;
};

template <>
struct Schema<ClaimExtractionInput> {
    static constexpr std::string_view name = "ClaimExtractionInput";
    static constexpr std::tuple fields{
        field("config", &ClaimExtractionInput::config),
        field("stats", &ClaimExtractionInput::stats),
        field("peerStats", &ClaimExtractionInput::peer_stats),
        field("logEntries", &ClaimExtractionInput::log_entries),
        field("abcEntries", &ClaimExtractionInput::abc_entries),
        field("activitySet", &ClaimExtractionInput::activity_set),
        field("narrativeEntries", &ClaimExtractionInput::narrative_entries),
        field("durationEntries", &ClaimExtractionInput::duration_entries),
        field("latencyEntries", &ClaimExtractionInput::latency_entries),
        field("duration", &ClaimExtractionInput::duration),
        field("sessionNotes", &ClaimExtractionInput::session_notes),
        field("providerTier", &ClaimExtractionInput::provider_tier),
    };
};

// One student over a selection of sessions, for the cross-session summary.
struct CrossSessionSummaryInput {
    std::string student_name;
    std::optional<std::string> student_pronouns;
    std::optional<std::string> date_range;
    // Independent of the `session_count` inside each phase: phases of 4 and 6 sessions may stand
    // next to a 12 here, and nothing in this type reconciles them.
    std::optional<std::uint32_t> session_count;
    // Phases are runs of sessions, so the same label may occur in more than one element. The PND
    // and level-change records name their phases by label alone, which means a lookup by label can
    // find several phases or none.
    std::optional<std::vector<PhaseStatInput>> phase_stats;
    std::optional<std::vector<PndInput>> pnd_data;
    // An element without `percent_change` does not mean no change: the percentage is undefined
    // over a zero baseline. Going from 0 to 5 has a direction but no percentage, while from 4 to 5
    // it is 25.
    std::optional<std::vector<LevelChangeInput>> level_changes;
    std::optional<std::vector<AbcChainInput>> abc_chain_data;
    std::optional<std::string> baseline_narrative;
    std::optional<std::vector<SessionDigestEntry>> session_digests;
    // Any text fits, so absent, empty and differently spelled values all reach the builder as they
    // are; an exact comparison with "intervention" does not match "Intervention".
    std::optional<std::string> mode; // "intervention", else the descriptive variant
    std::optional<std::string> provider_tier;
};

// Only `student_name` is a plain member in this struct, so reading any other one starts with a
// test for presence.
template <>
struct Schema<CrossSessionSummaryInput> {
    static constexpr std::string_view name = "CrossSessionSummaryInput";
    static constexpr std::tuple fields{
        field("studentName", &CrossSessionSummaryInput::student_name),
        field("studentPronouns", &CrossSessionSummaryInput::student_pronouns),
        field("dateRange", &CrossSessionSummaryInput::date_range),
        field("sessionCount", &CrossSessionSummaryInput::session_count),
        field("phaseStats", &CrossSessionSummaryInput::phase_stats),
        field("pndData", &CrossSessionSummaryInput::pnd_data),
        field("levelChanges", &CrossSessionSummaryInput::level_changes),
        field("abcChainData", &CrossSessionSummaryInput::abc_chain_data),
        field("baselineNarrative", &CrossSessionSummaryInput::baseline_narrative),
        field("sessionDigests", &CrossSessionSummaryInput::session_digests),
        field("mode", &CrossSessionSummaryInput::mode),
        field("providerTier", &CrossSessionSummaryInput::provider_tier),
    };
};

} // namespace corvane::analysis
