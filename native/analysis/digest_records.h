#pragma once
// Small records inside the prompt inputs: a session's digest, a behaviour's
// definition (in a session header, and as it stood in each session), a
// session's observer notes, and a finding drawn from one session. Texts are
// taken as given: empty texts, dates in any form and unknown methods.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/schema.h"

namespace corvane::analysis {

// One session's digest in the cross-session summary.
struct SessionDigestEntry {
    std::optional<std::string> date; // month name and day, without the year
    std::optional<std::string> digest;
    std::optional<std::string> context;
};

template <>
struct Schema<SessionDigestEntry> {
    static constexpr std::string_view name = "SessionDigestEntry";
    static constexpr std::tuple fields{
        field("date", &SessionDigestEntry::date),
        field("digest", &SessionDigestEntry::digest),
        field("context", &SessionDigestEntry::context),
    };
};

// A target behaviour of a session with its operational definition.
struct BehaviorDefinition {
    std::string name;
    std::optional<std::string> definition;
};

template <>
struct Schema<BehaviorDefinition> {
    static constexpr std::string_view name = "BehaviorDefinition";
    static constexpr std::tuple fields{
        field("name", &BehaviorDefinition::name),
        field("definition", &BehaviorDefinition::definition),
    };
};

// The definition one behaviour had in one session.
struct SessionDefinition {
    std::optional<std::string> session_id;
    std::optional<std::string> date;        // YYYY-MM-DD
    std::optional<std::string> session_ref; // short label such as "Mar 5"
    std::optional<std::string> definition;
};

template <>
struct Schema<SessionDefinition> {
    static constexpr std::string_view name = "SessionDefinition";
    static constexpr std::tuple fields{
        field("sessionId", &SessionDefinition::session_id),
        field("date", &SessionDefinition::date),
        field("sessionRef", &SessionDefinition::session_ref),
        field("definition", &SessionDefinition::definition),
    };
};

// The observer notes of one session.
struct SessionNoteGroup {
    std::optional<std::string> date;
    std::optional<std::string> session_ref;
    std::vector<std::string> notes;
};

template <>
struct Schema<SessionNoteGroup> {
    static constexpr std::string_view name = "SessionNoteGroup";
    static constexpr std::tuple fields{
        field("date", &SessionNoteGroup::date),
        field("sessionRef", &SessionNoteGroup::session_ref),
        field("notes", &SessionNoteGroup::notes),
    };
};

// One finding the extraction prompt drew from one session.
struct ExtractedFinding {
    std::string date;
    std::string method;
    std::string text;
};

template <>
struct Schema<ExtractedFinding> {
    static constexpr std::string_view name = "ExtractedFinding";
    static constexpr std::tuple fields{
        field("date", &ExtractedFinding::date),
        field("method", &ExtractedFinding::method),
        field("text", &ExtractedFinding::text),
    };
};

} // namespace corvane::analysis
