/*
 * Works out which function a behaviour most likely serves, from counts of evidence or of ABC tags.
 * One path picks a leading function per session and behaviour, then groups those leaders by
 * behaviour to report where sessions agree and where they differ. The other path takes one
 * behaviour's tag counts, trying the categories assigned to consequence tags first and falling
 * back to word matching on the leading tags. Both rank functions by the same fixed list, which
 * also settles ties, and neither keeps state between calls.
 */
#include "validation/evidence.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "validation/claim_reply.h"
#include "validation/text_ops.h"

namespace corvane::validation {
namespace {

using analysis::Json;

// The order matters: on equal counts the earlier function wins. The tally array in by_category is
// indexed by position in this list, so its size must change along with it.
constexpr std::array<std::string_view, 4> kFunctions{"escape", "attention", "tangible", "automatic"};

// Accepts a whole number of zero or more, whether stored as signed or unsigned. A fraction, a
// negative number or a string gives none, and the caller then skips that function.
std::optional<std::uint64_t> whole_count(const Json& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace

std::optional<std::pair<std::string, std::string>> best_session_function(const Json& behavior_analysis)
{
    if (!behavior_analysis.is_object()) return std::nullopt;
    auto fe = behavior_analysis.find("functionEvidence");
    if (fe == behavior_analysis.end() || !fe->is_object()) return std::nullopt;
    // Starting from zero means a function with a count of zero can never lead.
    std::uint64_t best_count = 0;
    std::optional<std::pair<std::string, std::string>> best;
    for (std::string_view function : kFunctions) {
        auto it = fe->find(std::string(function));
        if (it == fe->end() || !it->is_object()) continue;
        auto count_it = it->find("count");
        if (count_it == it->end()) continue;
        auto count = whole_count(*count_it);
        // Only a strictly higher count takes the lead, so escape 3 and attention 3 leaves escape
        // in front.
        if (!count || *count <= best_count) continue;
        best_count = *count;
        auto confidence = it->find("confidence");
        // A missing or non-text confidence is read as "insufficient", which makes the whole result
        // none if this function stays in the lead.
        best = std::pair{std::string(function), confidence != it->end() && confidence->is_string()
                                                    ? confidence->get<std::string>()
                                                    : std::string("insufficient")};
    }
    // The confidence is tested after the lead is settled. A leader with 5 and "insufficient"
    // therefore gives none, even when a runner-up with 4 is "strong".
    if (!best || best->second == "insufficient") return std::nullopt;
    return best;
}

commands::JsonText analyze_cross_session_evidence(const analysis::EvidenceAnalysisInput& input)
{
    // Behaviour names in ascending byte order.
    std::set<std::string> behaviors;
    for (const auto& session : input.sessions)
        if (session.fba_analysis.is_object())
            for (const auto& [name, value] : session.fba_analysis.items()) behaviors.insert(name);

    // Points into the input's sessions, and the two structs below point to names held in the
    // behaviors set. Both must stay unchanged until the reply is written.
    struct Row {
        const analysis::SessionEvidence* session;
        std::string function;
        std::string confidence;
    };
    struct Contradiction {
        const std::string* behavior;
        std::vector<Row> rows;
    };
    struct Convergence {
        const std::string* behavior;
        std::string function;
        std::uint64_t supporting;
        std::uint64_t total;
    };
    std::vector<Contradiction> contradictions;
    std::vector<Convergence> convergent;
    for (const std::string& behavior : behaviors) {
        std::vector<Row> rows;
        std::uint64_t total = 0;
        for (const auto& session : input.sessions) {
            if (!session.fba_analysis.is_object()) continue;
            auto it = session.fba_analysis.find(behavior);
            if (it == session.fba_analysis.end()) continue;
            // Counted before a leading function is looked for, so the total also includes sessions
            // that have the behaviour but no usable leader.
            ++total;
            if (auto best = best_session_function(*it)) rows.push_back({&session, best->first, best->second});
        }
        // Agreement and contradiction both need at least two sessions with a leading function.
        if (rows.size() < 2) continue;

        // The leading function: most sessions, the earliest on a tie.
        std::vector<std::pair<std::string_view, std::uint64_t>> tally; // in order of first appearance
        for (const Row& row : rows) {
            auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == row.function; });
            if (it == tally.end()) tally.emplace_back(row.function, 1);
            else ++it->second;
        }
        // Taken once the tally has stopped growing, since adding to it could move its elements and
        // leave this pointer dangling.
        const auto* lead = &tally.front();
        for (const auto& t : tally)
            if (t.second > lead->second) lead = &t;
        // A behaviour can land in both lists. Leaders of escape, escape and attention, plus a
        // fourth session without a leader, give convergence on escape with 2 of 4 and also a
        // contradiction listing three rows.
        if (lead->second >= 2) convergent.push_back({&behavior, std::string(lead->first), lead->second, total});
        if (tally.size() >= 2) contradictions.push_back({&behavior, std::move(rows)});
    }

    commands::JsonWriter out;
    out.begin_object();
    out.key("contradictions");
    out.begin_array();
    for (const Contradiction& c : contradictions) {
        out.begin_object();
        out.key("behavior");
        out.string(*c.behavior);
        out.key("sessions");
        out.begin_array();
        for (const Row& row : c.rows) {
            out.begin_object();
            out.key("date");
            out.string(row.session->date);
            out.key("context");
            if (row.session->context) out.string(*row.session->context);
            else out.null();
            out.key("function");
            out.string(row.function);
            out.key("confidence");
            out.string(row.confidence);
            out.end_object();
        }
        out.end_array();
        out.end_object();
    }
    out.end_array();
    out.key("convergentEvidence");
    out.begin_array();
    for (const Convergence& c : convergent) {
        out.begin_object();
        out.key("behavior");
        out.string(*c.behavior);
        out.key("function");
        out.string(c.function);
        out.key("supportingSessions");
        out.integer(static_cast<std::int64_t>(c.supporting));
        out.key("totalSessions");
        out.integer(static_cast<std::int64_t>(c.total));
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return std::move(out).finish();
}

namespace {

// These lists are searched for inside a lower-cased tag, so their words must be lower case.
// Fragments are enough: "withdraw" also finds "withdrawn".
constexpr std::array<std::string_view, 6> kEscapeAntecedents{"demand", "task", "direction", "correction", "non-preferred",
                                                            "academic"};
constexpr std::array<std::string_view, 8> kEscapeConsequences{"removed", "avoided", "avoidance", "escape",
                                                             "delayed", "lowered", "removal",   "withdraw"};
constexpr std::array<std::string_view, 5> kAttentionConsequences{"attention", "social", "reaction", "reprimand",
                                                                "redirection"};
constexpr std::array<std::string_view, 4> kAutomaticAntecedents{"alone", "unstructured", "no interaction",
                                                               "sensory change"};
constexpr std::array<std::string_view, 6> kAutomaticConsequences{"sensory", "automatic", "stimulat",
                                                                "self-stimulat", "no social", "maintained"};
constexpr std::array<std::string_view, 6> kTangibleConsequences{"tangible", "access", "item",
                                                               "obtained", "gained", "activity gained"};

bool tag_mentions_any(std::string_view tag, std::span<const std::string_view> words)
{
    const std::string lower = to_lower(tag);
    for (std::string_view w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

// Adds up consequence counts by the function their tag is assigned to. None means that no counted
// consequence has a category naming one of the four functions, and the caller then falls back to
// word matching.
std::optional<InferredFunction> by_category(const analysis::ChainAnalysis& chain, const analysis::TagSet& tag_set)
{
    if (!tag_set.consequences || tag_set.consequences->empty()) return std::nullopt;
    std::unordered_map<std::string, std::string> category_of;
    // Labels are joined to the counted tags in lower case on both sides. If two labels differ only
    // in case, the later category replaces the earlier one.
    for (const auto& tag : *tag_set.consequences)
        if (tag.category) category_of[to_lower(tag.label)] = *tag.category;
    if (category_of.empty()) return std::nullopt;
    std::array<std::uint64_t, 4> counts{};
    std::uint64_t total = 0;
    if (chain.consequences) {
        for (const auto& c : *chain.consequences) {
            auto it = category_of.find(to_lower(c.tag));
            if (it == category_of.end()) continue;
            // A category outside the four functions adds to neither the count nor the total, so it
            // doesn't dilute the leader's share.
            for (std::size_t f = 0; f < kFunctions.size(); ++f) {
                if (it->second != kFunctions[f]) continue;
                counts[f] += c.count;
                total += c.count;
            }
        }
    }
    // Also guards the division below against a zero total.
    if (total == 0) return std::nullopt;
    std::size_t lead = 0;
    for (std::size_t f = 1; f < counts.size(); ++f)
        if (counts[f] > counts[lead]) lead = f;
    // With escape 6 and attention 4 the share is 0.6, so escape is "moderate"; 7 of 10 reaches
    // "strong". A 3 to 3 split gives the earlier function at 0.5, still "moderate".
    const double share = static_cast<double>(counts[lead]) / static_cast<double>(total);
    const char* confidence = share >= 0.7 ? "strong" : share >= 0.5 ? "moderate" : "insufficient";
    return InferredFunction{std::string(kFunctions[lead]), confidence};
}

} // namespace

InferredFunction infer_function(const analysis::ChainAnalysis& chain, const std::optional<analysis::TagSet>& tag_set)
{
    // A result by category is final even when its confidence is "insufficient"; the word matching
    // below runs only when the categories gave nothing.
    if (tag_set)
        if (auto found = by_category(chain, *tag_set)) return *found;
    if (!chain.antecedents || chain.antecedents->empty() || !chain.consequences || chain.consequences->empty())
        return {"undetermined", "insufficient"};
    // Only the first tag of each list is read, so the order in which the caller supplies the tags
    // decides the answer.
    const std::string& a = chain.antecedents->front().tag;
    const std::string& c = chain.consequences->front().tag;
    // The first rule that fits wins. Antecedent "task demand" with consequence "attention removed"
    // is escape, because this rule comes before the attention one, which looks at the consequence
    // alone.
    if (tag_mentions_any(a, kEscapeAntecedents) && tag_mentions_any(c, kEscapeConsequences)) return {"escape", "strong"};
    if (tag_mentions_any(c, kAttentionConsequences)) return {"attention", "moderate"};
    if (tag_mentions_any(a, kAutomaticAntecedents) && tag_mentions_any(c, kAutomaticConsequences))
        return {"automatic", "moderate"};
    if (tag_mentions_any(c, kTangibleConsequences)) return {"tangible", "moderate"};
    return {"undetermined", "insufficient"};
}

commands::JsonText infer_function_cmd(const analysis::ChainAnalysis& chain, const std::optional<analysis::TagSet>& tag_set)
{
    const InferredFunction inferred = infer_function(chain, tag_set);
    commands::JsonWriter out;
    write_text_object(out, {{"primary", inferred.primary}, {"confidence", inferred.confidence}});
    return std::move(out).finish();
}

} // namespace corvane::validation
