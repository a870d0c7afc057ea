#pragma once
// The records with which generated text is checked against the observation
// record: the claims the model extracts, the claims that passed, the
// reduced entries claims and prose are checked against, and the tag counts
// of the function inference.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/schema.h"

namespace corvane::analysis {

// One factual claim the model extracted from a session's notes. Written
// back (write_record) with its keys in this order, `noteIndices` null when
// none and no `quote` key when none.
struct Claim {
    std::string claim;
    std::string source; // free text, passed on unchanged
    std::string type;   // the model is asked for event, context, temporal or quantitative
    std::optional<std::vector<std::uint64_t>> note_indices; // 1-based note numbers of the prompt
    std::optional<std::string> quote;
};

template <>
struct Schema<Claim> {
    static constexpr std::string_view name = "Claim";
    static constexpr std::tuple fields{
        field("claim", &Claim::claim),
        field("source", &Claim::source),
        field("type", &Claim::type),
        field("noteIndices", &Claim::note_indices).integers_named("usize"),
        field("quote", &Claim::quote).with_default().written_only_when_given(),
    };
};

// A claim that passed validation, as a constraint of the summary prompt.
struct ValidatedClaim {
    std::string claim;
    std::string type;
};

template <>
struct Schema<ValidatedClaim> {
    static constexpr std::string_view name = "ValidatedClaim";
    static constexpr std::tuple fields{
        field("claim", &ValidatedClaim::claim),
        field("type", &ValidatedClaim::type),
    };
};

// A timed note of an interval session, reduced for the claim check.
struct LogEntryForValidation {
    std::uint32_t interval = 0; // from 0
    std::string text;
};

template <>
struct Schema<LogEntryForValidation> {
    static constexpr std::string_view name = "LogEntryForValidation";
    static constexpr std::tuple fields{
        field("interval", &LogEntryForValidation::interval),
        field("text", &LogEntryForValidation::text),
    };
};

// A narrative entry as the checks read it; `tags` is empty when left out.
struct NarrativeEntryForValidation {
    std::optional<double> elapsed;
    std::optional<double> wall_sec;
    std::string text;
    std::vector<std::string> tags;
};

template <>
struct Schema<NarrativeEntryForValidation> {
    static constexpr std::string_view name = "NarrativeEntryForValidation";
    static constexpr std::tuple fields{
        field("elapsed", &NarrativeEntryForValidation::elapsed),
        field("wallSec", &NarrativeEntryForValidation::wall_sec),
        field("text", &NarrativeEntryForValidation::text),
        field("tags", &NarrativeEntryForValidation::tags).with_default(),
    };
};

// The texts of one ABC entry.
struct AbcEntryForValidation {
    std::optional<std::string> behavior_description;
    std::optional<std::string> antecedent_text;
    std::optional<std::string> consequence_text;
};

template <>
struct Schema<AbcEntryForValidation> {
    static constexpr std::string_view name = "AbcEntryForValidation";
    static constexpr std::tuple fields{
        field("behaviorDescription", &AbcEntryForValidation::behavior_description),
        field("antecedentText", &AbcEntryForValidation::antecedent_text),
        field("consequenceText", &AbcEntryForValidation::consequence_text),
    };
};

// One ABC tag with the number of entries carrying it.
struct TagCount {
    std::string tag;
    std::uint32_t count = 0;
};

template <>
struct Schema<TagCount> {
    static constexpr std::string_view name = "TagCount";
    static constexpr std::tuple fields{
        field("tag", &TagCount::tag),
        field("count", &TagCount::count),
    };
};

// A consequence tag of the student's tag set with the function it serves
// (escape, attention, tangible or automatic; none for no function).
struct ConsequenceTag {
    std::string label;
    std::optional<std::string> category;
};

template <>
struct Schema<ConsequenceTag> {
    static constexpr std::string_view name = "ConsequenceTag";
    static constexpr std::tuple fields{
        field("label", &ConsequenceTag::label),
        field("category", &ConsequenceTag::category),
    };
};

} // namespace corvane::analysis
