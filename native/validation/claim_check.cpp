// The log-entry path of the claim check, and the command.
#include "validation/claim_check.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "validation/language.h"
#include "validation/patterns.h"
#include "validation/text_ops.h"
#include "validation/written_numbers.h"

namespace corvane::validation {
namespace {

using analysis::Claim;
using analysis::Json;

// Number texts of the statistics, sorted by kind; `all` is the union of the other two. Claims are
// compared by text, so both sides have to go through number_text to meet in the same format.
struct StatNumbers {
    NumberTexts counts;
    NumberTexts rates;
    NumberTexts all;
    std::size_t scored = 0; // the most intervals any statistic scored
};

// Without statistics the sets stay empty and `scored` is 0, so a quantitative claim then passes
// only if it holds no numbers, or only positions covered by the log notes.
StatNumbers stat_numbers(const std::optional<std::vector<Json>>& stats)
{
    StatNumbers sets;
    if (!stats) return sets;
    for (const Json& stat : *stats) {
        if (!stat.is_object()) continue;
        for (const char* key : {"occurred", "total", "scored"}) {
            auto it = stat.find(key);
            if (it == stat.end()) continue;
            if (auto value = stat_value_as_number(*it)) {
                sets.counts.insert(number_text(*value));
                sets.all.insert(number_text(*value));
                // The range is tested before the cast because converting a negative or too large
                // double to an integer is undefined; NaN fails both comparisons too. The
                // string_view makes this a comparison of characters rather than of pointers.
                if (std::string_view(key) == "scored" && *value >= 0 && *value < 1e9)
                    sets.scored = std::max(sets.scored, static_cast<std::size_t>(*value));
            }
        }
        for (const char* key : {"pct", "rate"}) {
            auto it = stat.find(key);
            if (it == stat.end()) continue;
            if (auto value = stat_value_as_number(*it)) {
                sets.rates.insert(number_text(*value));
                sets.all.insert(number_text(*value));
            }
        }
    }
    return sets;
}

// The texts a supporting quote may come from, normalized once per call on
// first need: every ABC entry's texts, every log entry, the session notes.
class QuoteSources {
public:
    // Keeps a reference only, so the input must outlive this object and stay unmoved while texts()
    // may still be called.
    explicit QuoteSources(const analysis::ValidateClaimsInput& input) : input_(input) {}
    const std::vector<std::string>& texts()
    {
        // A flag rather than a test for an empty vector, so a record without any texts is not
        // walked again for each claim.
        if (made_) return texts_;
        made_ = true;
        if (input_.abc_entries) {
            for (const auto& e : *input_.abc_entries)
                for (const auto* t : {&e.antecedent_text, &e.behavior_description, &e.consequence_text})
                    if (*t) texts_.push_back(normalize_for_match(**t));
        }
        if (input_.log_entries)
            for (const auto& e : *input_.log_entries) texts_.push_back(normalize_for_match(e.text));
        if (input_.session_notes) texts_.push_back(normalize_for_match(*input_.session_notes));
        return texts_;
    }

private:
    const analysis::ValidateClaimsInput& input_;
    bool made_ = false;
    std::vector<std::string> texts_;
};

// The pieces of a quote that must appear in the record: each ("…") marked
// fragment, or the whole quote without its surrounding double quotes.
std::vector<std::string> quote_fragments(std::string_view quote)
{
    // Views into `quote`, valid only while the caller's string lives; the normalized copies made
    // at the end are what leaves this function.
    std::vector<std::string_view> raw;
    bool opener_found = false;
    // Walks the marked fragments from left to right: ("hit peer") then ("ran off") gives two
    // pieces, and the words between them are ignored.
    for (std::size_t at = 0;;) {
        std::size_t open = quote.find("(\"", at);
        if (open == std::string_view::npos) break;
        opener_found = true;
        std::size_t from = open + 2;
        std::size_t close = quote.find("\")", from);
        // A fragment that is never closed runs to the end of the quote, and nothing can follow it.
        if (close == std::string_view::npos) {
            raw.push_back(trim(quote.substr(from)));
            break;
        }
        raw.push_back(trim(quote.substr(from, close - from)));
        at = close + 2;
    }
    // Tests for an opener rather than for an empty `raw`: once a marker was seen, the text around
    // it is not taken as the quote.
    if (!opener_found) {
        std::string_view whole = quote;
        while (!whole.empty() && whole.front() == '"') whole.remove_prefix(1);
        while (!whole.empty() && whole.back() == '"') whole.remove_suffix(1);
        raw.push_back(trim(whole));
    }
    std::erase_if(raw, [](std::string_view f) { return f.empty(); });
    // Markers or quote marks with nothing between them, such as (""), fall back to the quote as
    // given.
    if (raw.empty()) raw.push_back(quote);
    std::vector<std::string> fragments;
    for (std::string_view f : raw) {
        // An empty fragment must not get through, since an empty string is found in every source
        // and would make any quote match. If no fragment is left, the caller finds no match and
        // drops the claim.
        std::string n = normalize_for_match(f);
        if (!n.empty()) fragments.push_back(std::move(n));
    }
    return fragments;
}

// Which set of statistics a claim's numbers are looked up in.
enum class Expected { Count, Rate, Any };

// Judges the claim as a whole, so all its numbers share one kind. "Occurred 5 times" gives Count,
// "80% of intervals" gives Rate, and "5 times, or 80%" gives Any because either set may hold each
// number. The word "count" weighs less: it decides alone only when neither group of words is
// present, and beside a percentage it widens Rate to Any.
Expected expected_kind(std::string_view text)
{
    const std::string l = to_lower(text);
    auto has = [&](std::string_view w) { return l.find(w) != std::string::npos; };
    const bool percentage = has("%") || has("percent") || has("percentage");
    const bool count_words = has("times") || has("occurrences") || has("instances") || has("occurred") || has("events");
    if (count_words) return percentage ? Expected::Any : Expected::Count;
    if (percentage) return has("count") ? Expected::Any : Expected::Rate;
    return has("count") ? Expected::Count : Expected::Any;
}

// The reason the claim's numbers fail, or none. Numbers in words count as
// their digits would; of the values some words stand for ("half": 50 or
// 0.5) one must be among the statistics; a position ("the third note") needs
// that many notes or scored intervals.
std::optional<std::string> quantitative_failure(const Claim& w, const StatNumbers& sets, std::size_t positions)
{
    const std::vector<WrittenNumber> numbers = find_written_numbers(w.claim);
    if (numbers.empty()) return std::nullopt;
    const Expected kind = expected_kind(w.claim);
    for (const WrittenNumber& number : numbers) {
        // With 5 positions "the third note" passes here; with 2 it falls through and must be found
        // among the statistics like any other number. The floor test keeps fractions out.
        if (number.form == NumberForm::Ordinal && number.value >= 1 && number.value == std::floor(number.value) &&
            number.value <= static_cast<double>(positions))
            continue;
        std::vector<std::string> readings{number_text(number.value)};
        for (double v : number.also) readings.push_back(number_text(v));
        auto any_in = [&](const NumberTexts& set) {
            return std::any_of(readings.begin(), readings.end(), [&](const std::string& t) { return set.contains(t); });
        };
        // Messages name the first reading, even when it was another one that turned up in the
        // wrong set.
        const std::string& t = readings.front();
        // Inside the switch, `continue` accepts this number and moves on to the next, while
        // `break` leads to the "not found" return below. The first number that fails decides the
        // reason.
        switch (kind) {
        case Expected::Count:
            if (any_in(sets.counts)) continue;
            // The number exists but as the other kind: with 80 only among the rates, "80 times" is
            // told so instead of being reported as missing.
            if (any_in(sets.rates)) return fmt::format("Number {} found as a rate/percentage, not a count", t);
            break;
        case Expected::Rate:
            if (any_in(sets.rates)) continue;
            if (any_in(sets.counts)) return fmt::format("Number {} found as a count, not a rate/percentage", t);
            break;
        case Expected::Any:
            if (any_in(sets.all)) continue;
            break;
        }
        return fmt::format("Number {} not found in source data", t);
    }
    return std::nullopt;
}

// Accepts both ways the JSON library stores integers, signed and unsigned. Floating-point values
// give none, even whole ones such as 3.0.
std::optional<std::uint64_t> non_negative_integer(const Json& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Plain range tests, free of the locale and of the undefined behaviour std::isalnum has for
// negative char values. Bytes outside ASCII therefore count as word boundaries.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A remark when the claim names a behaviour whose analysis points to
// automatic reinforcement without harm; else none.
std::optional<std::string> self_stimulatory_remark(std::string_view claim_text, const Json& fba)
{
    if (!fba.is_object()) return std::nullopt;
    const std::string text = to_lower(claim_text);
    // Behaviours are tried in the object's own order, and the first that passes every test
    // supplies the only remark.
    for (const auto& [behavior, analysis] : fba.items()) {
        const std::string name = to_lower(behavior);
        const std::size_t at = text.find(name);
        if (at == std::string::npos) continue;
        const std::size_t end = at + name.size();
        // The name must stand as a word of its own: "hum" inside "humming" is skipped because an
        // "m" follows it.
        if ((at > 0 && is_ascii_alnum(text[at - 1])) || (end < text.size() && is_ascii_alnum(text[end]))) continue;

        // A named behaviour whose analysis lacks the expected shape ends the whole search without
        // a remark, whereas one that merely fails a later test lets the next behaviour be tried.
        if (!analysis.is_object()) return std::nullopt;
        auto fe = analysis.find("functionEvidence");
        if (fe == analysis.end() || !fe->is_object()) return std::nullopt;
        auto automatic = fe->find("automatic");
        // Both keys must be known to exist before the lookups below, because operator[] on a const
        // JSON object is undefined for a missing key.
        if (automatic == fe->end() || !automatic->is_object() || !automatic->contains("count") ||
            !automatic->contains("confidence"))
            return std::nullopt;
        const std::uint64_t count = non_negative_integer((*automatic)["count"]).value_or(0);
        const Json& confidence = (*automatic)["confidence"];
        // A confidence that is not a string is treated as insufficient, which rules the behaviour
        // out.
        const std::string conf = confidence.is_string() ? confidence.get<std::string>() : "insufficient";
        if (count == 0 || conf == "insufficient") continue;

        // Only a strictly larger count outweighs: with automatic at 4, escape at 4 still allows
        // the remark and escape at 5 prevents it. Missing or malformed rivals are ignored.
        bool outweighed = false;
        for (const char* other : {"escape", "attention", "tangible"}) {
            auto it = fe->find(other);
            if (it == fe->end() || !it->is_object()) continue;
            auto c = it->find("count");
            if (c == it->end()) continue;
            if (auto n = non_negative_integer(*c); n && *n > count) outweighed = true;
        }
        if (outweighed) continue;

        // One tag containing any of these words is enough, in any letter case; the probability
        // beside the tag is not consulted.
        bool harmful = false;
        if (auto probabilities = analysis.find("consequenceProbabilities");
            probabilities != analysis.end() && probabilities->is_array()) {
            for (const Json& element : *probabilities) {
                if (!element.is_object()) continue;
                auto tag = element.find("tag");
                if (tag == element.end() || !tag->is_string()) continue;
                const std::string t = to_lower(tag->get_ref<const std::string&>());
                for (std::string_view word :
                     {"injury", "damage", "danger", "harm", "disrupt", "interfere", "safety", "hurt", "destruction"})
                    harmful = harmful || t.find(word) != std::string::npos;
            }
        }
        if (harmful) continue;

        return "The behavior \"" + behavior +
               "\" may be self-stimulatory and not disruptive. Consider whether it requires intervention.";
    }
    return std::nullopt;
}

// One claim through the steps; false when it was dropped.
bool check_one(const analysis::ValidateClaimsInput& input, const StatNumbers& sets, QuoteSources& sources, Claim& w,
               ClaimValidationResult& out)
{
    // Records the claim in its current wording and returns false, so a step can end the check with
    // `return drop(...)`.
    auto drop = [&](std::string reason) {
        drop_claim(out.dropped, w, std::move(reason));
        return false;
    };

    // Quotes are checked only when ABC entries were given, though log entries and session notes
    // then serve as sources too. A blank quote counts as no quote.
    if (input.abc_entries && w.quote && !trim(*w.quote).empty()) {
        const std::vector<std::string> fragments = quote_fragments(trim(*w.quote));
        // A single fragment found in a single source is enough; the fragments need not share an
        // entry or all be present.
        bool found = false;
        for (const std::string& source : sources.texts())
            for (const std::string& fragment : fragments) found = found || source.find(fragment) != std::string::npos;
        if (!found) return drop("Supporting quote does not match any cited entry");
    }

    if (w.type == "quantitative") {
        // A position may refer to a note or to a scored interval, so the larger number is the
        // limit: 4 notes and 20 scored intervals allow positions up to 20.
        const std::size_t notes = input.log_entries ? input.log_entries->size() : 0;
        if (auto reason = quantitative_failure(w, sets, std::max(notes, sets.scored))) return drop(std::move(*reason));
    } else if (w.type == "temporal") {
        const std::size_t n = input.log_entries ? input.log_entries->size() : 0;
        bool far_apart_rewrite = false;
        if (w.note_indices && w.note_indices->size() >= 2) {
            std::vector<std::uint32_t> intervals;
            for (std::uint64_t i : *w.note_indices) {
                // Indices count from 1. This test must precede the lookup: it keeps i - 1 in
                // range, and since n is 0 without log entries, it also keeps the empty optional
                // from being dereferenced.
                if (i < 1 || i > n) return drop(fmt::format("Note index {} does not exist ({} notes total)", i, n));
                intervals.push_back((*input.log_entries)[i - 1].interval);
            }
            std::uint32_t widest = 0;
            // Intervals must rise strictly in the order the notes are cited, so 3, 7, 7 is dropped
            // just as 7, 3 is.
            for (std::size_t k = 1; k < intervals.size(); ++k) {
                if (intervals[k] <= intervals[k - 1])
                    return drop(fmt::format("Notes are out of chronological order (intervals: {})", fmt::join(intervals, ", ")));
                // The unsigned subtraction cannot wrap, because the test above has ensured that
                // the later interval is larger.
                widest = std::max(widest, intervals[k] - intervals[k - 1]);
            }
            // Intervals 2, 5, 18 have a widest gap of 13 and get the rewrite; 4 and 14 are exactly
            // 10 apart and keep their wording.
            if (widest > 10) {
                // A replacement that changed nothing is not recorded and leaves the claim open to
                // the softening below.
                if (auto r = sequence_word_re().replace_all(w.claim, "later in the session"); r && *r != w.claim) {
                    // The entry copies the old and new wording, so it has to be written before the
                    // new text is moved into the claim.
                    out.rewritten.push_back({w.claim, *r, "Far-apart notes"});
                    w.claim = std::move(*r);
                    far_apart_rewrite = true;
                }
            }
        }
        // A temporal claim gets at most one of these two rewrites. Claims citing fewer than two
        // notes skip the order test and come straight here.
        if (!far_apart_rewrite) {
            if (auto r = soften_overgeneralization(w.claim, w.note_indices)) {
                out.rewritten.push_back({w.claim, *r, "Overgeneralization from few notes"});
                w.claim = std::move(*r);
            }
        }
    }

    // Tested on the wording left by the temporal rewrites but before hedging. A claim gets one
    // remark here, and causal language takes precedence over emotional.
    std::optional<std::string_view> remark;
    if (causal_re().matches(w.claim)) remark = "Causal language detected";
    else if (emotion_simple_re().matches(w.claim)) remark = "Emotional attribution detected";
    if (remark) {
        // Stores the type the claim came with, so this must happen before the type is overwritten.
        out.annotated.push_back({w.claim, w.type, std::string(*remark)});
        w.type = "interpretive";
    }

    // Applies to claims of every type that got this far, including those just marked interpretive.
    if (auto r = apply_hedging(w.claim)) {
        out.rewritten.push_back({w.claim, *r, "Diagnostic/certainty language replaced with appropriate clinical hedging"});
        w.claim = std::move(*r);
    }

    if (input.fba_analysis) {
        // Runs last, so the annotation carries the final wording and type. It adds a remark only
        // and cannot drop the claim.
        if (auto r = self_stimulatory_remark(w.claim, *input.fba_analysis)) out.annotated.push_back({w.claim, w.type, std::move(*r)});
    }
    return true;
}

} // namespace

// Lets statistics arrive as JSON numbers or as decimal text; booleans, null, arrays and objects
// give none.
std::optional<double> stat_value_as_number(const Json& value)
{
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Input with narrative entries goes entirely to the narrative check. Otherwise the number sets and
// quote sources are set up once and shared by all claims, which are checked independently and in
// order.
ClaimValidationResult check_claims_against_log(analysis::ValidateClaimsInput input)
{
    if (input.narrative_entries) return validate_narrative_claims(std::move(input));
    const StatNumbers sets = stat_numbers(input.stats);
    // Refers to the local `input`, which must not be moved from after this point.
    QuoteSources sources(input);
    ClaimValidationResult out;
    for (const Claim& claim : input.claims) {
        // The steps rewrite this copy, leaving the input's claims as they came.
        Claim working = claim;
        // A claim whose check fails part-way leaves no remark behind: only
        // what its finished steps wrote, and its drop.
        const std::size_t annotated_before = out.annotated.size();
        // Catching inside the loop confines a failed match to its own claim; the remaining claims
        // are still checked.
        try {
            if (check_one(input, sets, sources, working, out)) out.validated.push_back(std::move(working));
        } catch (const MatchFailure&) {
            out.annotated.resize(annotated_before);
            drop_claim(out.dropped, working, std::string(kClaimNotCheckable));
        }
    }
    return out;
}

ClaimValidationResult check_claims(analysis::ValidateClaimsInput input) { return check_claims_against_log(std::move(input)); }

// The command's entry point: runs the check and returns its result as JSON text.
commands::JsonText validate_claims(analysis::ValidateClaimsInput input)
{
    return write_claim_validation(check_claims(std::move(input)));
}

} // namespace corvane::validation
