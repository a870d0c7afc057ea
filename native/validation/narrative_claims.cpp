// The narrative-entry path of the claim check: each claim is checked against
// the entries it cites (their numbers, texts, times and tags), the session
// notes and the observation's clock range.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "validation/claim_check.h"
#include "validation/language.h"
#include "validation/patterns.h"
#include "validation/text_ops.h"
#include "validation/written_numbers.h"

namespace corvane::validation {
namespace {

using analysis::Claim;
using analysis::NarrativeEntryForValidation;

// An entry's time in the session, when it has one: the wall-clock offset
// when given, else the timer's, but only for an entry with a timer offset.
std::optional<double> session_time(const NarrativeEntryForValidation& e)
{
    if (!e.elapsed) return std::nullopt;
    return e.wall_sec ? *e.wall_sec : *e.elapsed;
}

// The stamp the model saw beside the entry: minutes, ":", two-digit seconds.
std::string entry_stamp(double t)
{
    // A whole 3725 seconds gives "62:05": minutes run on past the hour and seconds are padded.
    // Clock references are compared with this text character for character, so the format matters.
    const std::uint64_t s = whole_seconds(t);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string joined(const std::vector<std::uint64_t>& numbers)
{
    return fmt::format("{}", fmt::join(numbers, ", "));
}

// What the checks read of each entry, prepared on first need and kept for
// the other claims of the call.
class EntryViews {
public:
    // Every cache gets one empty slot per entry here and never grows, so a reference handed out
    // earlier stays valid while other slots are filled. The entry list is held by reference and
    // must outlive this object.
    explicit EntryViews(const std::vector<NarrativeEntryForValidation>& entries)
        : entries_(entries), normalized_(entries.size()), stripped_(entries.size()), expanded_(entries.size()),
          numbers_(entries.size())
    {
    }
    const std::string& normalized(std::size_t i) { return get(normalized_, i, normalize_for_match); }
    const std::string& stripped(std::size_t i) { return get(stripped_, i, strip_quoted_passages); }
    const std::string& expanded(std::size_t i) { return get(expanded_, i, expand_colloquial_contractions); }
    const NumberTexts& numbers(std::size_t i)
    {
        // The slot is set only once the texts are complete. If reading them throws, it stays empty
        // and the next claim that needs it tries again.
        if (!numbers_[i]) {
            NumberTexts texts;
            add_number_texts(entries_[i].text, texts);
            numbers_[i] = std::move(texts);
        }
        return *numbers_[i];
    }

private:
    template <class Make>
    const std::string& get(std::vector<std::optional<std::string>>& cache, std::size_t i, Make make)
    {
        if (!cache[i]) cache[i] = make(entries_[i].text);
        return *cache[i];
    }
    const std::vector<NarrativeEntryForValidation>& entries_;
    std::vector<std::optional<std::string>> normalized_, stripped_, expanded_;
    std::vector<std::optional<NumberTexts>> numbers_;
};

// validate_narrative_claims fills these members by position, so their order must match the braces
// there. The stripped and expanded notes and the known numbers start out empty and have to be
// filled before the first claim is checked.
struct ClaimCheckRecord {
    const std::vector<NarrativeEntryForValidation>& entries;
    EntryViews views;
    std::string notes;
    std::string notes_stripped;
    std::string notes_expanded;
    std::string time_text;
    NumberTexts known;
};

// Temporal and event claims must always cite an entry and carry a quote; a quantitative claim must
// do so only once it lists an entry. Clocks, numbers and wording are checked whether or not a
// claim is anchored.
bool is_anchored(const Claim& c)
{
    return c.type == "temporal" || c.type == "event" ||
           (c.type == "quantitative" && c.note_indices && !c.note_indices->empty());
}

// One claim through the steps; false when it was dropped.
bool check_one(ClaimCheckRecord& rec, Claim& w, ClaimValidationResult& out)
{
    const std::size_t n = rec.entries.size();
    // Returns false so that a step can end the check with "return drop(...)". The claim is
    // reported as it stands, including any rewording done by then.
    auto drop = [&](std::string reason) {
        drop_claim(out.dropped, w, std::move(reason));
        return false;
    };

    if (w.type == "interpretive") return drop("Interpretive claims are not used for narrative sessions");

    const bool anchored = is_anchored(w);
    const std::vector<std::uint64_t> no_indices;
    const std::vector<std::uint64_t>& indices = w.note_indices ? *w.note_indices : no_indices;
    if (anchored) {
        // Entry numbers count from 1. With five entries, 5 is the last valid number, and a 0 or a
        // 6 drops an anchored claim.
        for (std::uint64_t i : indices)
            if (i < 1 || i > n) return drop(fmt::format("Entry index {} does not exist ({} entries total)", i, n));
    }
    std::vector<std::size_t> cited; // positions in the entry list, in citation order
    std::vector<std::uint64_t> cited_numbers;
    for (std::uint64_t i : indices) {
        // An unanchored claim can arrive with numbers out of range; they are passed over instead
        // of dropping it. Without this test the subtraction below could wrap around or point past
        // the list.
        if (i < 1 || i > n) continue;
        cited.push_back(static_cast<std::size_t>(i - 1));
        cited_numbers.push_back(i);
    }
    if (anchored && cited.empty()) return drop("Claim cites no observation entry");

    if (anchored) {
        const std::string quote = w.quote.value_or("");
        if (trim(quote).empty()) return drop("Claim carries no supporting quote");
        // Views the local copy of the quote, not the claim's own, which is why the claim's quote
        // can later be overwritten from it.
        std::string_view q = trim_start(quote);
        bool stamp_removed = false;
        if (auto m = quote_stamp_prefix_re().match_at_start(q)) {
            q.remove_prefix(m->end);
            stamp_removed = true;
        }
        // A bracketed remark at the end is left out of the search only: "sat down [aide nearby]"
        // is looked up as "sat down", while the stored quote keeps its bracket.
        std::string_view core = trim_end(q);
        if (!core.empty() && core.back() == ']' && core.find('[') != std::string_view::npos)
            core = trim_end(core.substr(0, core.rfind('[')));
        const std::string wanted = normalize_for_match(core);
        // An empty string is found in every text, so a quote that normalizes to nothing would
        // otherwise match whatever it cites.
        if (wanted.empty()) return drop("Claim carries no supporting quote");
        // One cited entry has to contain the whole quote; pieces spread over two entries don't
        // count.
        const bool found = std::any_of(cited.begin(), cited.end(), [&](std::size_t e) {
            return rec.views.normalized(e).find(wanted) != std::string::npos;
        });
        if (!found) return drop("Supporting quote does not match any cited entry");
        if (stamp_removed) w.quote = std::string(q);
    }

    if (w.type == "temporal" && cited.size() >= 2) {
        // Only a step backwards fails: 2, 2, 5 passes and 3, 1 is dropped.
        for (std::size_t k = 1; k < cited_numbers.size(); ++k)
            if (cited_numbers[k] < cited_numbers[k - 1])
                return drop(fmt::format("Entries are out of chronological order (entry order: {})", joined(cited_numbers)));
    }

    // Held back until the end, so a claim dropped on the way leaves no remark. These are views, so
    // each must refer to text with static lifetime.
    std::vector<std::string_view> remarks;
    // Closeness wording stands if a cited entry uses it outside quoted speech or, for a context
    // claim, if the notes do. Otherwise the cited times decide, and without enough times the
    // wording is changed or the claim dropped.
    if (clock_proximity_re().matches(w.claim)) {
        bool accepted = std::any_of(cited.begin(), cited.end(),
                                    [&](std::size_t e) { return clock_proximity_re().matches(rec.views.stripped(e)); });
        if (!accepted && w.type == "context") accepted = clock_proximity_re().matches(rec.notes_stripped);
        if (!accepted) {
            std::vector<double> times;
            for (std::size_t e : cited)
                if (auto t = session_time(rec.entries[e])) times.push_back(*t);
            // Times are compared only when at least two entries are cited and each one has a time;
            // a single gap in the times sends the claim to the branches below.
            if (cited.size() >= 2 && times.size() == cited.size()) {
                // The widest gap between neighbours counts, not the whole span. Times 0, 90 and
                // 200 give gaps of 90 and 110, so the wording stays; exactly 120 would stay too.
                double widest = 0;
                for (std::size_t k = 1; k < times.size(); ++k) {
                    if (times[k - 1] > times[k]) return drop("Timestamp order disagrees with entry order");
                    widest = std::max(widest, times[k] - times[k - 1]);
                }
                if (widest > 120) {
                    if (auto r = rewrite_clock_proximity(w.claim)) {
                        // The old wording has to be recorded before the next statement overwrites
                        // it and moves the new text away.
                        out.rewritten.push_back({w.claim, *r, "Far-apart timestamps"});
                        w.claim = std::move(*r);
                    } else {
                        remarks.push_back("Clock-proximity wording spans more than two minutes between the cited entries");
                    }
                }
            } else if (auto r = rewrite_clock_proximity(w.claim)) {
                out.rewritten.push_back({w.claim, *r, "Clock-proximity wording adjusted to sequence wording"});
                w.claim = std::move(*r);
            } else {
                return drop("Clock-proximity wording is not supported by the cited entries");
            }
        }
    }

    // Clock references must be an entry's stamp or appear in the record;
    // a clock in words ("ten forty-two") is held to the same rule by the
    // clock it names.
    std::vector<std::string> references;
    clock_reference_re().for_each(w.claim, [&](const Match& m) { references.emplace_back(w.claim.substr(m.start, m.end - m.start)); });
    // Each clock becomes a space in this copy, so the 1 and 15 of a reference like "1:15" aren't
    // looked up as plain numbers below. The claim itself isn't touched.
    std::string without_clocks = w.claim;
    for (const std::string& ref : references) {
        std::string next;
        std::size_t at = 0;
        for (std::size_t hit; (hit = without_clocks.find(ref, at)) != std::string::npos; at = hit + ref.size()) {
            next.append(without_clocks, at, hit - at);
            next.push_back(' ');
        }
        next.append(without_clocks, at);
        without_clocks = std::move(next);
    }
    struct Reference {
        std::string written;
        std::string clock;
    };
    std::vector<Reference> all;
    for (const std::string& ref : references) all.push_back({ref, ref});
    for (const WordClock& c : find_word_clocks(without_clocks)) {
        all.push_back({without_clocks.substr(c.start, c.end - c.start), c.clock});
        // Blanked with as many spaces as it had bytes, because the remaining word clocks carry
        // offsets into this same string and would shift if its length changed.
        without_clocks.replace(c.start, c.end - c.start, c.end - c.start, ' ');
    }
    // Finds the clock as written in digits, or a clock in words that names the same time.
    auto in_text = [](std::string_view text, const std::string& clock) {
        if (text.find(clock) != std::string_view::npos) return true;
        const auto words = find_word_clocks(text);
        return std::any_of(words.begin(), words.end(), [&](const WordClock& c) { return c.clock == clock; });
    };
    for (const Reference& ref : all) {
        bool accepted = false;
        for (std::size_t e : cited) {
            const auto& entry = rec.entries[e];
            auto t = session_time(entry);
            // An entry 75 seconds into the session accepts "1:15" through its stamp, even when its
            // text mentions no time.
            if ((t && entry_stamp(*t) == ref.clock) || in_text(entry.text, ref.clock)) {
                accepted = true;
                break;
            }
        }
        accepted = accepted || in_text(rec.notes, ref.clock) || in_text(rec.time_text, ref.clock);
        if (!accepted) return drop(fmt::format("Clock reference {} does not match a cited entry's timestamp", ref.written));
    }

    // Numbers, in digits or in words, must be the cited entries' or the
    // record's; a position ("the third entry") needs that many entries.
    for (const WrittenNumber& number : find_written_numbers(without_clocks)) {
        // Values are compared by their text form, the form in which the known and per-entry
        // numbers are stored, rather than as floating-point values.
        auto found = [&](double v) {
            const std::string text = number_text(v);
            return rec.known.contains(text) ||
                   std::any_of(cited.begin(), cited.end(), [&](std::size_t e) { return rec.views.numbers(e).contains(text); });
        };
        // Any one of the number's alternative readings is enough.
        bool ok = found(number.value) || std::any_of(number.also.begin(), number.also.end(), found);
        // With five entries "third" passes even if no 3 appears in the record, while "sixth" has
        // to be found there.
        ok = ok || (number.form == NumberForm::Ordinal && number.value >= 1 && number.value == std::floor(number.value) &&
                    number.value <= static_cast<double>(n));
        if (!ok) return drop(fmt::format("Number {} not found in the observation record", number_text(number.value)));
    }

    // Interpretive wording must be echoed by the record.
    const std::string c = strip_quoted_passages(w.claim);
    for (std::string_view language_class : {"causal", "emotional", "function"}) {
        if (!mentions_language_class(language_class, c)) continue;
        bool echoed = false;
        for (std::size_t e : cited) {
            // The expanded text is used so that a contraction in the observer's own words can
            // count as an echo.
            if (mentions_language_class(language_class, rec.views.expanded(e))) {
                echoed = true;
                break;
            }
        }
        for (std::size_t k = 0; !echoed && k < cited.size(); ++k) {
            for (const std::string& tag : rec.entries[cited[k]].tags) {
                // A tag that is just "escape", in any case or with spaces around it, supports
                // causal and function wording but not emotional; "attention" supports function
                // wording only.
                const std::string plain = to_lower(trim(tag));
                if (mentions_language_class(language_class, tag) || (plain == "attention" && language_class == "function") ||
                    (plain == "escape" && (language_class == "causal" || language_class == "function"))) {
                    echoed = true;
                    break;
                }
            }
        }
        // The session notes are the last source tried, and they count for every claim type.
        echoed = echoed || mentions_language_class(language_class, rec.notes_expanded);
        if (!echoed)
            return drop(fmt::format("Unsupported {} language not present in the observation record", language_class));
        remarks.push_back(kEchoRemark);
    }
    // Intent verbs only earn a remark; they never drop a claim.
    if (intent_verb_re().matches(c)) remarks.push_back(kIntentRemark);

    // Rewording comes after the checks, so the words it brings in, such as the "one" in "in one
    // observed instance", are never looked up in the record.
    if (auto r = apply_hedging(w.claim)) {
        out.rewritten.push_back({w.claim, *r, "Diagnostic/certainty language replaced with appropriate clinical hedging"});
        w.claim = std::move(*r);
    }
    if (w.type == "temporal") {
        // Works on the hedged text, so when both steps apply, the second record's original is the
        // first one's result.
        if (auto r = soften_overgeneralization(w.claim, w.note_indices)) {
            out.rewritten.push_back({w.claim, *r, "Overgeneralization from few entries"});
            w.claim = std::move(*r);
        }
    }

    // Written last, so every remark carries the claim's final wording.
    for (std::string_view remark : remarks) out.annotated.push_back({w.claim, w.type, std::string(remark)});
    return true;
}

} // namespace

std::optional<std::string> rewrite_clock_proximity(std::string_view text)
{
    bool every_phrase_ends_a_clause = true;
    bool any = false;
    clock_proximity_re().for_each(text, [&](const Match& m) {
        any = true;
        // The end of the text also ends a clause. Elsewhere the swap could leave stray words, as
        // in "later in the session the bell rang", so one phrase in mid-clause blocks the
        // rewording of the whole text.
        if (m.end < text.size() && std::string_view(",.:;").find(text[m.end]) == std::string_view::npos)
            every_phrase_ends_a_clause = false;
    });
    if (!any || !every_phrase_ends_a_clause) return std::nullopt;
    return clock_proximity_re().replace_all(text, "later in the session");
}

ClaimValidationResult validate_narrative_claims(analysis::ValidateClaimsInput input)
{
    static const std::vector<NarrativeEntryForValidation> no_entries;
    // Refers to the list inside input without copying it, so input must stay in place until the
    // last claim is checked. With no entries at all, every cited number is out of range and
    // anchored claims are dropped.
    const auto& entries = input.narrative_entries ? *input.narrative_entries : no_entries;
    ClaimCheckRecord rec{entries, EntryViews(entries), input.session_notes.value_or(""), {}, {}, input.observation_time.value_or(""), {}};
    ClaimValidationResult out;
    try {
        rec.notes_stripped = strip_quoted_passages(rec.notes);
        rec.notes_expanded = expand_colloquial_contractions(rec.notes);
        // Built once and shared by all claims: a number found here is accepted whatever entries
        // the claim cites.
        rec.known = known_number_texts(input.resolved_elapsed_sec, input.narrative_stats, input.session_notes,
                                       input.observation_date);
    } catch (const MatchFailure&) {
        // The record itself could not be read within the limits: no claim
        // can be checked against it.
        for (const Claim& claim : input.claims) drop_claim(out.dropped, claim, std::string(kClaimNotCheckable));
        return out;
    }
    for (Claim& claim : input.claims) {
        // The steps reword this copy, which then goes to the accepted list or, if matching fails,
        // to the dropped one as far as it had been reworded.
        Claim working = claim;
        try {
            // A claim ends in exactly one list: check_one has already recorded the drop when it
            // returns false, and a matching failure drops that claim alone while the rest are
            // still checked.
            if (check_one(rec, working, out)) out.validated.push_back(std::move(working));
        } catch (const MatchFailure&) {
            drop_claim(out.dropped, working, std::string(kClaimNotCheckable));
        }
    }
    return out;
}

} // namespace corvane::validation
