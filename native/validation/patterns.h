#pragma once
// The regular expressions of the claim and prose checks, in one dialect:
// PCRE2 with UTF-8 subjects and Unicode properties, so `\b` is a Unicode
// word boundary, `\d` a Unicode decimal digit and `\s` Unicode white space;
// `(?i)` folds case by Unicode rules; `\u{HHHH}` names a code point. Matches
// are found leftmost-first and never overlap. Every pattern is compiled once
// per process, on first use, and is read-only afterwards.
//
// Every match runs under PCRE2's match, depth and heap limits, so no text can
// make a check run for long. A match that hits a limit (or meets text that
// is not UTF-8) throws MatchFailure; the checks catch it around one claim or
// one sentence and fail closed: the claim is dropped, the sentence flagged.
// MatchFailure never leaves this module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace corvane::validation {

struct MatchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One match: its byte range in the subject and the byte ranges of its first
// groups (none for a group that took no part).
struct Match {
    static constexpr std::size_t kGroups = 5;
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::pair<std::size_t, std::size_t>> group[kGroups]; // group[0] is the whole match
    std::string_view group_text(std::string_view subject, std::size_t i) const
    {
        if (i >= kGroups || !group[i]) return {};
        return subject.substr(group[i]->first, group[i]->second - group[i]->first);
    }
};

class Pattern {
public:
    // Compiles `text`; a pattern of ours that does not compile is a fault of
    // the program and aborts with the compiler's message.
    explicit Pattern(std::string_view text);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first match starting at or after byte `from`, or none.
    // `subject_checked` skips the UTF-8 check of a subject already checked.
    std::optional<Match> find(std::string_view subject, std::size_t from = 0, bool subject_checked = false) const;
    bool matches(std::string_view subject) const { return find(subject).has_value(); }
    // A match that starts exactly at byte 0, or none.
    std::optional<Match> match_at_start(std::string_view subject) const;

    // Calls f(match) for every match, left to right, without overlap.
    template <class F>
    void for_each(std::string_view subject, F&& f) const
    {
        std::size_t at = 0;
        bool checked = false;
        while (at <= subject.size()) {
            auto m = find(subject, at, checked);
            checked = true;
            if (!m) return;
            f(*m);
            at = m->end > m->start ? m->end : next_char(subject, m->end);
        }
    }

    // Every match replaced by `replacement`, in which "$1" and "$2" stand for
    // the texts of the first and second groups (empty when the group took no
    // part); none when nothing matched.
    std::optional<std::string> replace_all(std::string_view subject, std::string_view replacement) const;

    std::string_view text() const { return text_; }

private:
    static std::size_t next_char(std::string_view s, std::size_t at);
    std::string text_;
    pcre2_real_code_8* code_ = nullptr;
};

// How much work one match may do, and how deep and how much memory its
// backtracking may take; above that the match fails (MatchFailure).
struct MatchLimits {
    std::uint32_t match = 5'000'000;
    std::uint32_t depth = 100'000;
    std::size_t heap_kib = 20 * 1024;
};

// Lowers the limits for the calling thread while it lives (tests show with it
// that a match over its limit fails closed).
class ScopedMatchLimits {
public:
    explicit ScopedMatchLimits(MatchLimits limits);
    ~ScopedMatchLimits();
    ScopedMatchLimits(const ScopedMatchLimits&) = delete;
    ScopedMatchLimits& operator=(const ScopedMatchLimits&) = delete;

private:
    MatchLimits previous_;
};

// ---- the patterns ----

const Pattern& number_re();
const Pattern& causal_re();
const Pattern& purpose_re();
const Pattern& emotion_re();
const Pattern& function_label_re();
const Pattern& emotion_simple_re();
const Pattern& sequence_word_re();
const Pattern& intent_verb_re();
const Pattern& overgeneralization_re();
const Pattern& colloquial_re();
const Pattern& clock_reference_re();
const Pattern& clock_proximity_re();
const Pattern& quote_stamp_prefix_re();
const Pattern& clock_stamp_re();

struct HedgingRule {
    const Pattern& pattern;
    std::string_view replacement;
};
// The certainty and diagnosis rewordings, in the order they apply.
std::span<const HedgingRule> hedging_rules();

// The text of every pattern above (hedging rules included), for measuring
// their compilation.
std::span<const std::string_view> all_pattern_texts();

} // namespace corvane::validation
