#pragma once
// The `input` arguments of the FBA prompt builders: the descriptive and the
// evidence-slot section of one target behaviour (with the observers' notes
// and illustrative events they may carry), and the hypothesis statement.
// The caller computes every number and phrase; the readers check shapes.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/digest_records.h"
#include "analysis/evidence_records.h"
#include "analysis/schema.h"

namespace corvane::analysis {

// A representative ABC event in the observers' own words.
struct IllustrativeEvent {
    std::optional<std::string> date;
    std::optional<std::string> session_ref; // shown in preference to `date`
    std::optional<std::string> antecedent_text;
    std::optional<std::string> behavior_description;
    std::optional<std::string> consequence_text;
};

template <>
struct Schema<IllustrativeEvent> {
    static constexpr std::string_view name = "IllustrativeEvent";
    static constexpr std::tuple fields{
        field("date", &IllustrativeEvent::date),
        field("sessionRef", &IllustrativeEvent::session_ref),
        field("antecedentText", &IllustrativeEvent::antecedent_text),
        field("behaviorDescription", &IllustrativeEvent::behavior_description),
        field("consequenceText", &IllustrativeEvent::consequence_text),
    };
};

// What the observers wrote, by session, and a few illustrative events.
struct QualitativeContext {
    std::optional<std::vector<SessionNoteGroup>> session_notes;
    std::optional<std::vector<IllustrativeEvent>> illustrative_events;
};

template <>
struct Schema<QualitativeContext> {
    static constexpr std::string_view name = "QualitativeContext";
    static constexpr std::tuple fields{
        field("sessionNotes", &QualitativeContext::session_notes),
        field("illustrativeEvents", &QualitativeContext::illustrative_events),
    };
};

// How consistently one function pattern held across sessions. The key is
// `func`; a `function` key is an unknown one.
struct Convergence {
    std::optional<std::string> func;
    std::optional<std::int64_t> supporting_sessions;
    std::optional<std::int64_t> total_sessions;
};

template <>
struct Schema<Convergence> {
    static constexpr std::string_view name = "Convergence";
    static constexpr std::tuple fields{
        field("func", &Convergence::func),
        field("supportingSessions", &Convergence::supporting_sessions),
        field("totalSessions", &Convergence::total_sessions),
    };
};

// What both FBA sections say of one target behaviour, in their first eight
// fields.
struct BehaviorSummary {
    std::string behavior;
    std::optional<std::string> definition; // used when no history is given
    std::vector<SessionDefinition> definition_history; // empty when left out; null is refused
    std::int64_t event_count = 0;
    std::int64_t session_count = 0;
    std::optional<std::string> trend;
    std::vector<std::string> settings;
    std::optional<std::string> student_first_name;
};

inline constexpr std::tuple kBehaviorSummaryFields{
    field("behavior", &BehaviorSummary::behavior),
    field("definition", &BehaviorSummary::definition),
    field("definitionHistory", &BehaviorSummary::definition_history).with_default(),
    field("eventCount", &BehaviorSummary::event_count),
    field("sessionCount", &BehaviorSummary::session_count),
    field("trend", &BehaviorSummary::trend),
    field("settings", &BehaviorSummary::settings),
    field("studentFirstName", &BehaviorSummary::student_first_name),
};

// One target behaviour for the descriptive section.
struct DescriptiveDigest : BehaviorSummary {
    std::optional<Convergence> convergence;
    std::optional<QualitativeContext> qualitative_context;
};

template <>
struct Schema<DescriptiveDigest> {
    static constexpr std::string_view name = "DescriptiveDigest";
    static constexpr auto fields = std::tuple_cat(kBehaviorSummaryFields,
                                                  std::tuple{
                                                      field("convergence", &DescriptiveDigest::convergence),
                                                      field("qualitativeContext", &DescriptiveDigest::qualitative_context),
                                                  });
};

struct FbaDescriptivePromptInput {
    DescriptiveDigest digest;
    std::optional<std::string> prior_context; // the document so far, for its tone
};

template <>
struct Schema<FbaDescriptivePromptInput> {
    static constexpr std::string_view name = "FbaDescriptivePromptInput";
    static constexpr std::tuple fields{
        field("digest", &FbaDescriptivePromptInput::digest),
        field("priorContext", &FbaDescriptivePromptInput::prior_context),
    };
};

// One evidence slot: a claim the caller phrased, and the id the model cites.
struct Slot {
    std::optional<std::string> text;
    std::optional<std::string> anchor_id;
};

template <>
struct Schema<Slot> {
    static constexpr std::string_view name = "Slot";
    static constexpr std::tuple fields{
        field("text", &Slot::text),
        field("anchorId", &Slot::anchor_id),
    };
};

// The fixed evidence slots, in the order the prompt lists them.
struct Slots {
    std::optional<Slot> function;
    std::optional<Slot> top_chain;
    std::optional<Slot> top_antecedent;
    std::optional<Slot> top_consequence;
    std::optional<Slot> convergence;
    std::optional<Slot> contradiction;
};

template <>
struct Schema<Slots> {
    static constexpr std::string_view name = "Slots";
    static constexpr std::tuple fields{
        field("function", &Slots::function),
        field("topChain", &Slots::top_chain),
        field("topAntecedent", &Slots::top_antecedent),
        field("topConsequence", &Slots::top_consequence),
        field("convergence", &Slots::convergence),
        field("contradiction", &Slots::contradiction),
    };
};

// One target behaviour for the section built on evidence slots.
struct SectionDigest : BehaviorSummary {
    Slots slots;
    std::vector<std::string> anchor_ids; // the ids the model may cite
    std::optional<QualitativeContext> qualitative_context;
};

template <>
struct Schema<SectionDigest> {
    static constexpr std::string_view name = "SectionDigest";
    static constexpr auto fields = std::tuple_cat(kBehaviorSummaryFields,
                                                  std::tuple{
                                                      field("slots", &SectionDigest::slots),
                                                      field("anchorIds", &SectionDigest::anchor_ids),
                                                      field("qualitativeContext", &SectionDigest::qualitative_context),
                                                  });
};

struct FbaSectionPromptInput {
    SectionDigest digest;
    std::optional<std::string> prior_context;
};

template <>
struct Schema<FbaSectionPromptInput> {
    static constexpr std::string_view name = "FbaSectionPromptInput";
    static constexpr std::tuple fields{
        field("digest", &FbaSectionPromptInput::digest),
        field("priorContext", &FbaSectionPromptInput::prior_context),
    };
};

// The evidence about one target behaviour for its hypothesis statement.
// The array form needs the first nine values; later ones may be left off.
// `mode` holding none means "single"; the per-rival and per-statement lists
// run parallel to `rival_labels` and `statements`.
struct FbaHypothesisPromptInput {
    std::string first_name;
    std::optional<std::string> student_pronouns;
    std::string behavior;
    std::optional<std::string> definition;
    std::vector<SessionDefinition> definition_history;
    std::int64_t event_count = 0;
    std::int64_t session_count = 0;
    std::vector<std::string> settings;
    std::string primary_func;
    std::optional<std::string> condition_clause;
    std::optional<std::string> mode;
    std::vector<HypothesisStatement> statements;
    std::vector<std::string> rival_labels;
    std::optional<std::string> top_antecedent_prose;
    std::optional<std::string> top_consequence;
    std::vector<HypothesisEventRow> event_rows;
    std::int64_t event_total = 0;
    std::optional<HypothesisMixedAlternative> mixed_alternative;
    std::vector<std::optional<std::string>> rival_consequences;
    std::vector<bool> rival_ties;
    std::vector<std::optional<std::string>> statement_consequences;
    bool sensory_lane = false;
    std::optional<std::string> consistency;
    std::optional<std::string> hypothesis_tail;
    std::vector<std::optional<std::string>> rival_payoffs;
    std::vector<std::optional<std::string>> statement_tails;
    std::vector<std::optional<std::string>> statement_consistencies;
    std::vector<std::optional<std::string>> statement_antecedent_proses;
    std::vector<std::vector<HypothesisEventRow>> statement_event_rows;
    std::vector<std::int64_t> statement_event_totals;
    std::vector<std::optional<HypothesisMixedAlternative>> statement_mixed_alternatives;
};

template <>
struct Schema<FbaHypothesisPromptInput> {
    using I = FbaHypothesisPromptInput;
    static constexpr std::string_view name = "FbaHypothesisPromptInput";
    static constexpr std::tuple fields{
        field("firstName", &I::first_name),
        field("studentPronouns", &I::student_pronouns),
        field("behavior", &I::behavior),
        field("definition", &I::definition),
        field("definitionHistory", &I::definition_history).with_default(),
        field("eventCount", &I::event_count),
        field("sessionCount", &I::session_count),
        field("settings", &I::settings),
        field("primaryFunc", &I::primary_func),
        field("conditionClause", &I::condition_clause).with_default(),
        field("mode", &I::mode).with_default(),
        field("statements", &I::statements).with_default(),
        field("rivalLabels", &I::rival_labels).with_default(),
        field("topAntecedentProse", &I::top_antecedent_prose).with_default(),
        field("topConsequence", &I::top_consequence).with_default(),
        field("eventRows", &I::event_rows).with_default(),
        field("eventTotal", &I::event_total).with_default(),
        field("mixedAlternative", &I::mixed_alternative).with_default(),
        field("rivalConsequences", &I::rival_consequences).with_default(),
        field("rivalTies", &I::rival_ties).with_default(),
        field("statementConsequences", &I::statement_consequences).with_default(),
        field("sensoryLane", &I::sensory_lane).with_default(),
        field("consistency", &I::consistency).with_default(),
        field("hypothesisTail", &I::hypothesis_tail).with_default(),
        field("rivalPayoffs", &I::rival_payoffs).with_default(),
        field("statementTails", &I::statement_tails).with_default(),
        field("statementConsistencies", &I::statement_consistencies).with_default(),
        field("statementAntecedentProses", &I::statement_antecedent_proses).with_default(),
        field("statementEventRows", &I::statement_event_rows).with_default(),
        field("statementEventTotals", &I::statement_event_totals).with_default(),
        field("statementMixedAlternatives", &I::statement_mixed_alternatives).with_default(),
    };
};

} // namespace corvane::analysis
