#pragma once
// What the page has worked out about ABC data: one session's function
// analysis, one behaviour's ABC chain summary, and the pieces of an FBA
// hypothesis statement. Free JSON members are kept as they came.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/schema.h"

namespace corvane::analysis {

// One session's ABC function analysis. `fba_analysis` must be given; null
// is a value (a session without analysis).
struct SessionEvidence {
    std::string date; // YYYY-MM-DD
    std::optional<std::string> context;
    std::optional<std::string> observer;
    Json fba_analysis;
};

template <>
struct Schema<SessionEvidence> {
    static constexpr std::string_view name = "SessionEvidence";
    static constexpr std::tuple fields{
        field("date", &SessionEvidence::date),
        field("context", &SessionEvidence::context),
        field("observer", &SessionEvidence::observer),
        field("fbaAnalysis", &SessionEvidence::fba_analysis),
    };
};

// The ABC chain summary of one behaviour over a cross-session summary's
// sessions; the tag members are free JSON the summary builder interprets.
struct AbcChainInput {
    std::string behavior;
    std::uint32_t total = 0;
    std::optional<Json> top_chain;
    std::optional<std::vector<Json>> antecedents;
    std::optional<std::vector<Json>> consequences;
};

template <>
struct Schema<AbcChainInput> {
    static constexpr std::string_view name = "AbcChainInput";
    static constexpr std::tuple fields{
        field("behavior", &AbcChainInput::behavior),
        field("total", &AbcChainInput::total),
        field("topChain", &AbcChainInput::top_chain),
        field("antecedents", &AbcChainInput::antecedents),
        field("consequences", &AbcChainInput::consequences),
    };
};

// One statement of a context-split hypothesis, opened by its anchor.
struct HypothesisStatement {
    std::string anchor;
};

template <>
struct Schema<HypothesisStatement> {
    static constexpr std::string_view name = "HypothesisStatement";
    static constexpr std::tuple fields{field("anchor", &HypothesisStatement::anchor)};
};

// The consequences tied for second place when a behaviour's consequences
// are mixed, each in prose, and how many entries recorded each.
struct HypothesisMixedAlternative {
    std::vector<std::string> proses;
    std::int64_t count = 0;
};

template <>
struct Schema<HypothesisMixedAlternative> {
    static constexpr std::string_view name = "HypothesisMixedAlternative";
    static constexpr std::tuple fields{
        field("proses", &HypothesisMixedAlternative::proses),
        field("count", &HypothesisMixedAlternative::count),
    };
};

// One recorded ABC entry shown as an example row; each text is empty when
// left out.
struct HypothesisEventRow {
    std::string before;
    std::string behavior;
    std::string after;
};

template <>
struct Schema<HypothesisEventRow> {
    static constexpr std::string_view name = "HypothesisEventRow";
    static constexpr std::tuple fields{
        field("before", &HypothesisEventRow::before).with_default(),
        field("behavior", &HypothesisEventRow::behavior).with_default(),
        field("after", &HypothesisEventRow::after).with_default(),
    };
};

} // namespace corvane::analysis
