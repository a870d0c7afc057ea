// Per-activity rate figures of an interval session: which behaviours' rates
// varied across activities, and by how much.
#include <cmath>

#include <fmt/format.h>

#include "prompts/narrative_observation.h"
#include "prompts/wording.h"

namespace corvane::prompts {

using analysis::Json;

namespace {

// In percentage points, not relative change; a spread of exactly 15 already counts as varied.
constexpr double kSpreadThreshold = 15;
// Scored intervals an activity needs before its rate is used; with nine it is passed over.
constexpr std::size_t kMinimumScored = 10;

// The default is an interval that was not scored. Occurred is set only together with scored, so
// summing both flags gives a numerator and denominator that fit each other.
struct Cell {
    bool occurred = false;
    bool scored = false;
};

// All periods sharing one label. Ranges include their start but not their end, so a time on the
// border of two adjoining spans belongs to the later one. Overlapping ranges of one label count a
// time once, since holds answers at the first hit.
struct ActivityGroup {
    std::string label;
    std::vector<std::pair<double, double>> ranges;
    bool holds(double m) const
    {
        for (const auto& [start, end] : ranges)
            if (start <= m && m < end) return true;
        return false;
    }
};

// Groups keep the order in which their labels first appear, which is also the order of the printed
// lines. Spans at 0 to 300 and 600 to 900 with one label become one group with two ranges.
std::vector<ActivityGroup> group_spans_by_label(const std::vector<ActivitySpan>& spans)
{
    std::vector<ActivityGroup> groups;
    for (const auto& span : spans) {
        const std::pair range{static_cast<double>(span.elapsed_start), static_cast<double>(span.elapsed_end)};
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.label == span.label; });
        if (it == groups.end()) groups.push_back({span.label, {range}});
        else it->ranges.push_back(range);
    }
    return groups;
}

// Gives one cell per interval, in order, for behavior i. An interval that cannot be scored still
// gets a cell, because the index is later turned into a time and dropping one would shift all that
// follow.
std::vector<Cell> interval_cells_for_behavior(const analysis::SummaryPromptInput& in, std::size_t i)
{
    std::vector<Cell> cells;
    if (!in.data) return cells;
    // A step below 2 is ignored, as a step of 1 would mark every interval as a peer interval and
    // leave nothing scored.
    const bool peers = in.peer_enabled.value_or(false) && in.peer_every_n && *in.peer_every_n >= 2;
    cells.reserve(in.data->size());
    for (std::size_t k = 0; k < in.data->size(); ++k) {
        const Json& element = (*in.data)[k];
        Cell cell;
        // Peer intervals are counted from 1: with a step of 5, indexes 4 and 9 are left unscored.
        if (peers && std::fmod(static_cast<double>(k + 1), *in.peer_every_n) == 0) {
            cells.push_back(cell);
            continue;
        }
        if (!element.is_array() || i >= element.size()) {
            cells.push_back(cell);
            continue;
        }
        const Json& v = element[i];
        if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>() == "needs_review")) {
            // not scored
        } else if ((v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() == 1)) {
            cell = {true, true};
        } else {
            // Anything else, such as false, 0 or another string, is scored as not occurred.
            cell = {false, true};
        }
        cells.push_back(cell);
    }
    return cells;
}

// An interval belongs to the activity that holds its middle. With 10-second intervals, index 3
// covers 30 to 40 and is placed at 35, so an activity ending at 36 still gets it.
double midpoint(std::size_t k, double interval_sec) { return (static_cast<double>(k) + 0.5) * interval_sec; }

struct GroupCount {
    std::size_t occurred = 0, scored = 0;
};

GroupCount count_in_group(const std::vector<Cell>& cells, const ActivityGroup& group, double interval_sec)
{
    GroupCount count;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (!cells[k].scored || !group.holds(midpoint(k, interval_sec))) continue;
        ++count.scored;
        count.occurred += cells[k].occurred;
    }
    return count;
}

} // namespace

// For each behavior with a scored interval, gives the largest distance between its rate in one
// activity and its whole-session rate. With 10 of 40 overall (25%), 8 of 20 in one activity (40%)
// and 2 of 20 in another (10%), the spread is 15.
std::vector<RateSpread> rate_spreads_by_activity(const analysis::SummaryPromptInput& in, const std::vector<ActivitySpan>& spans)
{
    std::vector<RateSpread> spreads;
    const auto& config = in.config;
    // Written as a negated comparison so that a NaN interval length is refused too.
    if (!config.behaviors || !config.interval_sec || !(*config.interval_sec > 0) || spans.size() < 2) return spreads;
    const auto groups = group_spans_by_label(spans);
    // Several spans may share one label, and a single activity has nothing to be compared with.
    if (groups.size() < 2) return spreads;
    for (std::size_t i = 0; i < config.behaviors->size(); ++i) {
        const auto cells = interval_cells_for_behavior(in, i);
        std::size_t scored = 0, occurred = 0;
        for (const auto& c : cells) {
            scored += c.scored;
            occurred += c.occurred;
        }
        if (scored == 0) continue;
        const double whole = 100.0 * static_cast<double>(occurred) / static_cast<double>(scored);
        double spread = 0;
        for (const auto& group : groups) {
            const auto count = count_in_group(cells, group, *config.interval_sec);
            // If no activity reaches the minimum, the spread stays 0 and the behavior is still
            // listed.
            if (count.scored < kMinimumScored) continue;
            const double rate = 100.0 * static_cast<double>(count.occurred) / static_cast<double>(count.scored);
            spread = std::max(spread, std::fabs(rate - whole));
        }
        spreads.push_back({(*config.behaviors)[i].name, spread});
    }
    return spreads;
}

bool is_figure_led(const analysis::SummaryPromptInput& in, const std::vector<ActivitySpan>& spans)
{
    if (summary_input_is_sparse(in) || !is_interval_method(in.config.method)) return false;
    double largest = 0;
    // NaN spreads are passed over so that they cannot influence the maximum.
    for (const auto& s : rate_spreads_by_activity(in, spans))
        if (!std::isnan(s.spread)) largest = std::max(largest, s.spread);
    return largest >= kSpreadThreshold;
}

void append_activity_figures(std::vector<std::string>& out, const analysis::SummaryPromptInput& in,
                             const std::vector<ActivitySpan>& spans)
{
    std::vector<std::string_view> varied;
    // Kept until the function ends, because varied holds views of the names reached through it.
    const auto spreads = rate_spreads_by_activity(in, spans);
    for (const auto& s : spreads)
        if (s.spread >= kSpreadThreshold) varied.push_back(s.name);
    if (varied.empty()) return;
    struct Reported {
        const std::string* name;
        std::vector<Cell> cells;
        double whole_pct;
    };
    std::vector<Reported> reported;
    // A varied behavior exists only if rate_spreads_by_activity got past its checks, so behaviors
    // and interval_sec are known to be set from here on.
    const auto& behaviors = *in.config.behaviors;
    for (std::size_t i = 0; i < behaviors.size(); ++i) {
        if (std::find(varied.begin(), varied.end(), behaviors[i].name) == varied.end()) continue;
        double pct = 0;
        // The whole-session figure comes from the stats at the same index, not from the cells
        // counted here, and is 0 when the stats hold none.
        if (in.stats && i < in.stats->size() && (*in.stats)[i].pct) pct = *(*in.stats)[i].pct;
        reported.push_back({&behaviors[i].name, interval_cells_for_behavior(in, i), pct});
    }
    out.push_back("<per_activity_figures>");
    out.push_back("  Rates by activity for behaviors whose rate varied across activities. Activities too short to rate are left out.");
    std::string whole = "  Whole session: ";
    for (std::size_t r = 0; r < reported.size(); ++r) {
        if (r) whole += ", ";
        whole += fmt::format("{} {}%", *reported[r].name, format_percent(reported[r].whole_pct));
    }
    out.push_back(std::move(whole));
    for (const auto& group : group_spans_by_label(spans)) {
        std::string parts;
        for (const auto& r : reported) {
            const auto count = count_in_group(r.cells, group, *in.config.interval_sec);
            if (count.scored < kMinimumScored) continue;
            if (!parts.empty()) parts += ", ";
            parts += fmt::format("{} {}%", *r.name,
                                 round_half_even(100.0 * static_cast<double>(count.occurred) / static_cast<double>(count.scored)));
        }
        // An activity too short for every reported behavior gets no line at all.
        if (!parts.empty()) out.push_back(fmt::format("  - {}: {}", group.label, parts));
    }
    out.push_back("</per_activity_figures>");
    out.push_back("");
}

} // namespace corvane::prompts
