#pragma once
// The cross-session analysis of one student's sessions grouped into phases
// (runs of sessions with one phase label): statistics and trends per phase,
// and comparisons between two phases. Numbers are taken as given.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/schema.h"

namespace corvane::analysis {

// One behaviour over the sessions of one phase. Its refusals call it
// BehaviorStat, the name the page's analysis gives it.
struct PhaseBehaviorStat {
    std::string name;
    double mean = 0;
    double sd = 0; // over the population
    double min = 0;
    double max = 0;
    std::uint32_t n = 0; // sessions that gave a value
};

template <>
struct Schema<PhaseBehaviorStat> {
    static constexpr std::string_view name = "BehaviorStat";
    static constexpr std::tuple fields{
        field("name", &PhaseBehaviorStat::name),
        field("mean", &PhaseBehaviorStat::mean),
        field("sd", &PhaseBehaviorStat::sd),
        field("min", &PhaseBehaviorStat::min),
        field("max", &PhaseBehaviorStat::max),
        field("n", &PhaseBehaviorStat::n),
    };
};

// The trend line of one behaviour within one phase.
struct TrendStat {
    std::string name;
    std::string direction; // the page sends "increasing", "decreasing" or "stable"
    double slope = 0;
};

template <>
struct Schema<TrendStat> {
    static constexpr std::string_view name = "TrendStat";
    static constexpr std::tuple fields{
        field("name", &TrendStat::name),
        field("direction", &TrendStat::direction),
        field("slope", &TrendStat::slope),
    };
};

// One phase.
struct PhaseStatInput {
    std::string phase;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::uint32_t> session_count;
    std::optional<std::vector<PhaseBehaviorStat>> behaviors;
    std::optional<std::vector<TrendStat>> regression;
};

template <>
struct Schema<PhaseStatInput> {
    static constexpr std::string_view name = "PhaseStatInput";
    static constexpr std::tuple fields{
        field("phase", &PhaseStatInput::phase),
        field("startDate", &PhaseStatInput::start_date),
        field("endDate", &PhaseStatInput::end_date),
        field("sessionCount", &PhaseStatInput::session_count),
        field("behaviors", &PhaseStatInput::behaviors),
        field("regression", &PhaseStatInput::regression),
    };
};

// The percentage of non-overlapping data of one behaviour between two phases.
struct PndInput {
    std::string name;
    double pnd = 0;
    std::string from_phase;
    std::string to_phase;
};

template <>
struct Schema<PndInput> {
    static constexpr std::string_view name = "PndInput";
    static constexpr std::tuple fields{
        field("name", &PndInput::name),
        field("pnd", &PndInput::pnd),
        field("fromPhase", &PndInput::from_phase),
        field("toPhase", &PndInput::to_phase),
    };
};

// The change of level of one behaviour between two phases; no percent
// change over a zero baseline.
struct LevelChangeInput {
    std::string name;
    std::string direction;
    std::optional<double> percent_change;
    std::string from_phase;
    std::string to_phase;
};

template <>
struct Schema<LevelChangeInput> {
    static constexpr std::string_view name = "LevelChangeInput";
    static constexpr std::tuple fields{
        field("name", &LevelChangeInput::name),
        field("direction", &LevelChangeInput::direction),
        field("percentChange", &LevelChangeInput::percent_change),
        field("fromPhase", &LevelChangeInput::from_phase),
        field("toPhase", &LevelChangeInput::to_phase),
    };
};

} // namespace corvane::analysis
