#pragma once
// What was recorded in one observation session, entry by entry: the
// observer's notes, ABC records, narrative notes, duration episodes,
// latency trials, and the session's activity spans and activity set.
//
// Two clocks, both from the session's start: observation time (`elapsed`,
// `startElapsed`, ...: seconds of observing, pauses not counted, possibly
// fractional) and wall-clock time (`wallSec`, `startWallSec`, ...: whole
// seconds of real time, pauses counted). No relation between fields is
// checked: an end before its start is read as given.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/schema.h"

namespace corvane::analysis {

// A note taken during a session; in interval recording, tied to the
// interval (from 0) in which it was taken.
struct LogEntry {
    std::string text;
    std::optional<std::uint32_t> interval;
    std::optional<std::vector<std::string>> tags;
    std::optional<double> elapsed;
    std::optional<double> wall_sec;
};

template <>
struct Schema<LogEntry> {
    static constexpr std::string_view name = "LogEntry";
    static constexpr std::tuple fields{
        field("text", &LogEntry::text),
        field("interval", &LogEntry::interval),
        field("tags", &LogEntry::tags),
        field("elapsed", &LogEntry::elapsed),
        field("wallSec", &LogEntry::wall_sec),
    };
};

// The antecedent or the consequence of an ABC record.
struct AbcTag {
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> text;
};

template <>
struct Schema<AbcTag> {
    static constexpr std::string_view name = "AbcTag";
    static constexpr std::tuple fields{
        field("tags", &AbcTag::tags),
        field("text", &AbcTag::text),
    };
};

// One antecedent-behaviour-consequence record; `behaviors` names the
// target behaviours, the principal one first (it may be empty).
struct AbcEntry {
    std::vector<std::string> behaviors;
    std::optional<std::string> behavior_description;
    std::optional<AbcTag> antecedent;
    std::optional<AbcTag> consequence;
    std::optional<double> elapsed;
    std::optional<double> wall_sec;
    std::optional<std::string> activity;      // an id of the session's activity set, or "other"
    std::optional<std::string> activity_text; // the typed name of an "other" activity
};

template <>
struct Schema<AbcEntry> {
    static constexpr std::string_view name = "AbcEntry";
    static constexpr std::tuple fields{
        field("behaviors", &AbcEntry::behaviors),
        field("behaviorDescription", &AbcEntry::behavior_description),
        field("antecedent", &AbcEntry::antecedent),
        field("consequence", &AbcEntry::consequence),
        field("elapsed", &AbcEntry::elapsed),
        field("wallSec", &AbcEntry::wall_sec),
        field("activity", &AbcEntry::activity),
        field("activityText", &AbcEntry::activity_text),
    };
};

// One entry of a narrative (anecdotal) recording.
struct NarrativeEntry {
    std::string text;
    std::optional<double> elapsed;
    std::optional<double> wall_sec;
    std::optional<std::vector<std::string>> tags;
};

template <>
struct Schema<NarrativeEntry> {
    static constexpr std::string_view name = "NarrativeEntry";
    static constexpr std::tuple fields{
        field("text", &NarrativeEntry::text),
        field("elapsed", &NarrativeEntry::elapsed),
        field("wallSec", &NarrativeEntry::wall_sec),
        field("tags", &NarrativeEntry::tags),
    };
};

// One of the observer's notes as a session digest carries them: the fields
// of a narrative entry under a name of its own.
struct ObserverNote : NarrativeEntry {};

template <>
struct Schema<ObserverNote> {
    static constexpr std::string_view name = "ObserverNote";
    static constexpr auto fields = Schema<NarrativeEntry>::fields;
};

// One episode of a behaviour timed by duration recording; an open episode
// has no `duration` and no `endElapsed`.
struct DurationEntry {
    std::string behavior_name;
    std::optional<double> duration;
    double start_elapsed = 0;
    std::optional<double> end_elapsed;
    std::optional<double> wall_sec;
};

template <>
struct Schema<DurationEntry> {
    static constexpr std::string_view name = "DurationEntry";
    static constexpr std::tuple fields{
        field("behaviorName", &DurationEntry::behavior_name),
        field("duration", &DurationEntry::duration),
        field("startElapsed", &DurationEntry::start_elapsed),
        field("endElapsed", &DurationEntry::end_elapsed),
        field("wallSec", &DurationEntry::wall_sec),
    };
};

// One latency trial, from a prompt to the response or to its absence.
struct LatencyEntry {
    std::string behavior_name; // empty for a trial without response
    std::optional<double> latency;
    bool no_response = false;
    std::optional<std::uint32_t> behavior_index;
    std::optional<std::uint32_t> trial_number;
    std::optional<double> prompt_elapsed;
    std::optional<double> response_elapsed;
    std::optional<std::string> timestamp; // ISO 8601 in UTC, kept as text
};

template <>
struct Schema<LatencyEntry> {
    static constexpr std::string_view name = "LatencyEntry";
    static constexpr std::tuple fields{
        field("behaviorName", &LatencyEntry::behavior_name),
        field("latency", &LatencyEntry::latency),
        field("noResponse", &LatencyEntry::no_response),
        field("behaviorIndex", &LatencyEntry::behavior_index),
        field("trialNumber", &LatencyEntry::trial_number),
        field("promptElapsed", &LatencyEntry::prompt_elapsed),
        field("responseElapsed", &LatencyEntry::response_elapsed),
        field("timestamp", &LatencyEntry::timestamp),
    };
};

// One span of a classroom activity during the session.
struct ActivityLogEntry {
    std::string activity; // an activity id, or "other"
    std::optional<std::string> text;
    std::optional<double> start_elapsed;
    std::optional<double> end_elapsed;
    std::optional<double> start_wall_sec;
    std::optional<double> end_wall_sec;
};

template <>
struct Schema<ActivityLogEntry> {
    static constexpr std::string_view name = "ActivityLogEntry";
    static constexpr std::tuple fields{
        field("activity", &ActivityLogEntry::activity),
        field("text", &ActivityLogEntry::text),
        field("startElapsed", &ActivityLogEntry::start_elapsed),
        field("endElapsed", &ActivityLogEntry::end_elapsed),
        field("startWallSec", &ActivityLogEntry::start_wall_sec),
        field("endWallSec", &ActivityLogEntry::end_wall_sec),
    };
};

// One activity of the set a session offers for tagging entries and spans.
struct ActivitySetEntry {
    std::string id;
    std::optional<std::string> label;
    std::optional<std::string> abbr;
    std::optional<std::string> full;
};

template <>
struct Schema<ActivitySetEntry> {
    static constexpr std::string_view name = "ActivitySetEntry";
    static constexpr std::tuple fields{
        field("id", &ActivitySetEntry::id),
        field("label", &ActivitySetEntry::label),
        field("abbr", &ActivitySetEntry::abbr),
        field("full", &ActivitySetEntry::full),
    };
};

} // namespace corvane::analysis
