/*
 * Condenses duration and latency records into indented, tagged text blocks with one line per
 * distinct behaviour name. Each function feeds a grouping accumulator that lives for that one
 * call, then formats its groups in first-appearance order. Totals and range ends are cut to whole
 * seconds, while means are rounded.
 */
#include "prompts/timed_summaries.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "prompts/wording.h"

namespace corvane::prompts {
namespace {

struct Group {
    // Borrowed from the caller's entries, as are the index keys, so the groups must not outlive
    // that vector.
    const std::string* name;
    std::uint64_t count = 0;
    double total = 0;
    double min = 0;
    double max = 0;
};

// Groups by exact name, in first-appearance order.
class Groups {
public:
    void add(const std::string& name, double value)
    {
        // The number offered is the slot a new group is about to take; for a name already present
        // it is ignored and the old slot is used.
        auto [it, fresh] = index_.try_emplace(name, groups_.size());
        // Seeding both ends with the first value keeps an initial 0 from posing as the minimum.
        if (fresh) groups_.push_back(Group{&name, 0, 0, value, value});
        Group& g = groups_[it->second];
        ++g.count;
        g.total += value;
        g.min = std::min(g.min, value);
        g.max = std::max(g.max, value);
    }
    const std::vector<Group>& list() const { return groups_; }

private:
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<Group> groups_;
};

std::string range_piece(const Group& g)
{
    if (g.count < 2) return {};
    return fmt::format(", range {}-{}s", truncate_toward_zero(g.min), truncate_toward_zero(g.max));
}

} // namespace

std::string summarize_duration_entries(const std::vector<analysis::DurationEntry>& entries, double session_seconds)
{
    Groups groups;
    // A missing duration still counts as an episode of 0 seconds, which lowers the mean and can
    // lower the minimum.
    for (const auto& e : entries) groups.add(e.behavior_name, e.duration.value_or(0));
    if (groups.list().empty()) return {};
    std::string out = fmt::format("  <duration_summary session=\"{}s\">\n", truncate_toward_zero(session_seconds));
    for (const auto& g : groups.list()) {
        std::string share;
        // Guards the division: 90 s in a 600 s session gives 15%, a session of 0 gives no share.
        if (session_seconds > 0)
            share = fmt::format(" ({}% of session)", round_half_away(g.total / session_seconds * 100));
        out += fmt::format("    {}: {} episode{}, total {}s{}, mean {}s{}\n", escape_xml_text(*g.name), g.count,
                           g.count == 1 ? "" : "s", truncate_toward_zero(g.total), share,
                           round_half_away(g.total / static_cast<double>(g.count)), range_piece(g));
    }
    out += "  </duration_summary>\n";
    return out;
}

std::string summarize_latency_entries(const std::vector<analysis::LatencyEntry>& entries)
{
    Groups groups;
    std::uint64_t no_response = 0;
    for (const auto& e : entries) {
        if (e.no_response) {
            ++no_response;
            continue;
        }
        // An entry with neither a latency nor the no-response mark is left out of both tallies.
        if (!e.latency) continue;
        groups.add(e.behavior_name, *e.latency);
    }
    if (groups.list().empty() && no_response == 0) return {};
    std::string out = "  <latency_summary>\n";
    for (const auto& g : groups.list())
        out += fmt::format("    {}: {} opportunit{}, mean latency {}s{}\n", escape_xml_text(*g.name), g.count,
                           g.count == 1 ? "y" : "ies", round_half_away(g.total / static_cast<double>(g.count)),
                           range_piece(g));
    if (no_response != 0)
        out += fmt::format("    No response: {} opportunit{} (no latency recorded)\n", no_response,
                           no_response == 1 ? "y" : "ies");
    out += "  </latency_summary>\n";
    return out;
}

} // namespace corvane::prompts
