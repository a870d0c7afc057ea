#pragma once
// What the page computed about the behaviours of one session: each
// behaviour's rate, the rates within each activity, and per-behaviour
// statistics. Interval recording (partial, whole, momentary) fills the
// percentages; count-based recording (frequency) the counts and rates.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/schema.h"

namespace corvane::analysis {

// The rate of one behaviour in one session. `pct` is a percentage of the
// scored intervals when `count` holds no value, else occurrences per minute.
struct BehaviorRate {
    std::string name;
    std::optional<double> pct;
    std::optional<double> count;
};

template <>
struct Schema<BehaviorRate> {
    static constexpr std::string_view name = "BehaviorRate";
    static constexpr std::tuple fields{
        field("name", &BehaviorRate::name),
        field("pct", &BehaviorRate::pct).with_default().checked(finite_non_negative),
        field("count", &BehaviorRate::count),
    };
};

// One behaviour within one activity.
struct ActivityBehaviorRate {
    std::string name;
    std::optional<double> pct;   // interval recording: whole percentage of the activity's intervals
    std::optional<double> total; // count-based: occurrences during the activity
    std::optional<double> rate;  // count-based: occurrences per minute, to one decimal
};

template <>
struct Schema<ActivityBehaviorRate> {
    static constexpr std::string_view name = "ActivityBehaviorRate";
    static constexpr std::tuple fields{
        field("name", &ActivityBehaviorRate::name),
        field("pct", &ActivityBehaviorRate::pct).with_default().checked(finite_non_negative),
        field("total", &ActivityBehaviorRate::total).with_default().checked(finite_non_negative),
        field("rate", &ActivityBehaviorRate::rate).with_default().checked(finite_non_negative),
    };
};

// One activity of a session with the behaviours' rates within it.
struct ActivityBreakdown {
    std::string activity;
    std::uint32_t time_pct = 0; // share of the session in the activity, whole percent (0 to 100)
    std::vector<ActivityBehaviorRate> behavior_rates;
};

template <>
struct Schema<ActivityBreakdown> {
    static constexpr std::string_view name = "ActivityBreakdown";
    static constexpr std::tuple fields{
        field("activity", &ActivityBreakdown::activity),
        field("timePct", &ActivityBreakdown::time_pct).checked(share_of_time),
        field("behaviorRates", &ActivityBreakdown::behavior_rates),
    };
};

// The statistics of one behaviour over one session; in a list, item i
// belongs to the i-th behaviour of the session's behaviour list.
struct BehaviorStat {
    std::optional<double> pct;             // percentage of scored intervals, to one decimal
    std::optional<std::uint32_t> occurred; // scored intervals with the behaviour
    std::optional<std::uint32_t> scored;   // intervals scored
    std::optional<std::uint32_t> total;    // occurrences
    std::optional<double> rate;            // occurrences per minute
};

template <>
struct Schema<BehaviorStat> {
    static constexpr std::string_view name = "BehaviorStat";
    static constexpr std::tuple fields{
        field("pct", &BehaviorStat::pct),
        field("occurred", &BehaviorStat::occurred),
        field("scored", &BehaviorStat::scored),
        field("total", &BehaviorStat::total),
        field("rate", &BehaviorStat::rate),
    };
};

} // namespace corvane::analysis
