/*
 * Picks a tier and sampling values from entry counts, then writes them as JSON. The tests run in a
 * fixed order and the first match returns.
 */
#include "prompts/summary_tier.h"

namespace corvane::prompts {

SummaryParams compute_summary_params(std::uint32_t log_entries, std::uint32_t abc_entries,
                                     std::uint32_t narrative_entries, std::uint32_t activity_periods)
{
    // Activity periods never count toward the total: they only warm a small
    // session a little, or make a middling one rich.
    const std::uint64_t total = std::uint64_t{log_entries} + abc_entries + narrative_entries;
    // Activity periods alone leave a session sparse, because this test comes before they are
    // looked at.
    if (total == 0) return {"sparse", 500, 0.35, 0.08};
    if (abc_entries > 3 || total > 5) return {"rich", 2000, 0.45, 0.06};
    // Reached with 1 to 5 entries, at most 3 of them ABC. Two activity periods make 3 entries
    // rich, while 2 entries stay moderate at 0.43 instead of 0.4.
    if (activity_periods >= 2) {
        if (total > 2) return {"rich", 2000, 0.45, 0.06};
        return {"moderate", 2000, 0.43, 0.065};
    }
    return {"moderate", 2000, 0.4, 0.07};
}

commands::JsonText summary_params_json(const SummaryParams& params)
{
    commands::JsonWriter out;
    out.begin_object();
    out.key("tier");
    out.string(params.tier);
    out.key("overrides");
    out.begin_object();
    out.key("num_predict");
    out.integer(params.num_predict);
    out.key("temperature");
    out.number(params.temperature);
    out.key("min_p");
    out.number(params.min_p);
    out.end_object();
    out.end_object();
    return std::move(out).finish();
}

} // namespace corvane::prompts
