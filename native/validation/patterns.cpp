// Runs the validation checks' regular expressions through PCRE2 and holds their texts. The
// accessors compile a Pattern on first use; searches and replacements then pass through run_match,
// which turns PCRE2's result into byte offsets or a MatchFailure. Compiled patterns are shared by
// all threads, while match data, match context and current limits belong to one thread.
// ScopedMatchLimits swaps those limits, and the thread's next match picks them up. The code unit
// width has to be defined before pcre2.h is included, because that header chooses its function
// names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "validation/patterns.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <pcre2.h>

namespace corvane::validation {
namespace {

thread_local MatchLimits current_limits{};

// The match data and match context of this thread, remade when the limits
// change.
struct ThreadMatchState {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    // All zeros differ from the default limits, so under the defaults the first limited() call
    // fills in the context.
    MatchLimits limits_set{0, 0, 0};

    ThreadMatchState()
    {
        // Room for the whole match and four groups, the same number of slots as Match::group.
        data = pcre2_match_data_create(Match::kGroups, nullptr);
        context = pcre2_match_context_create(nullptr);
        if (data == nullptr || context == nullptr) std::abort();
    }
    ~ThreadMatchState()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
    // Brings the context in line with current_limits just before a match. It is updated in place,
    // and only when one of the three values differs.
    pcre2_match_context* limited()
    {
        const MatchLimits& want = current_limits;
        if (want.match != limits_set.match || want.depth != limits_set.depth || want.heap_kib != limits_set.heap_kib) {
            pcre2_set_match_limit(context, want.match);
            pcre2_set_depth_limit(context, want.depth);
            // PCRE2 counts this limit in kibibytes, so the value goes in unscaled: the default 20
            // * 1024 allows 20 MiB.
            pcre2_set_heap_limit(context, static_cast<uint32_t>(want.heap_kib));
            limits_set = want;
        }
        return context;
    }
};

ThreadMatchState& thread_state()
{
    // Built at the thread's first match and freed when the thread ends. Each match on the thread
    // overwrites the same match data, so offsets must be copied out before the next one.
    thread_local ThreadMatchState state;
    return state;
}

// Serves both compile errors (positive codes) and match errors (negative codes). When PCRE2 gives
// no text for a code, its number is reported instead.
std::string pcre2_message(int code)
{
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

} // namespace

Pattern::Pattern(std::string_view text) : text_(text)
{
    pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
    // `\u{HHHH}` (the ECMAScript form) names a code point in our patterns.
    pcre2_set_compile_extra_options(compile, PCRE2_EXTRA_ALT_BSUX);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_BSUX, &error, &offset, compile);
    pcre2_compile_context_free(compile);
    if (code_ == nullptr) {
        std::fprintf(stderr, "[validation] pattern %s does not compile at %zu: %s\n", text_.c_str(),
                     static_cast<std::size_t>(offset), pcre2_message(error).c_str());
        std::abort();
    }
    // Without JIT support the interpreter runs the same pattern, slower.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

// Steps over one UTF-8 character: one byte, then any continuation bytes (10xxxxxx). From the start
// of a three-byte dash at 0 it returns 3. for_each needs this after an empty match, both to move
// on and to stay on a character boundary, as later searches skip the UTF-8 check. At the end of
// the text it returns size + 1, which ends that loop.
std::size_t Pattern::next_char(std::string_view s, std::size_t at)
{
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// The one place where PCRE2 is called to match. No match is an ordinary empty result; every other
// negative code throws, with the pattern's text in the message. The offsets are copied into the
// Match, so a for_each callback may run matches of its own.
static std::optional<Match> run_match(pcre2_code* code, std::string_view subject, std::size_t from, uint32_t options,
                                      std::string_view pattern_text)
{
    ThreadMatchState& state = thread_state();
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, state.data,
                         state.limited());
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw MatchFailure(std::string(pattern_text) + ": " + pcre2_message(rc));
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
    Match m;
    m.start = ovector[0];
    m.end = ovector[1];
    for (std::size_t i = 0; i < Match::kGroups; ++i) {
        // rc is one more than the highest group that took part, so slots from rc on hold nothing
        // for this match.
        if (static_cast<int>(i) >= rc) break;
        // A skipped group can sit below one that took part: "confirms diagnosis" leaves group 1
        // unset and sets group 2, with rc 3.
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        m.group[i] = std::pair{static_cast<std::size_t>(ovector[2 * i]), static_cast<std::size_t>(ovector[2 * i + 1])};
    }
    return m;
}

std::optional<Match> Pattern::find(std::string_view subject, std::size_t from, bool subject_checked) const
{
    // A start equal to the size is still allowed, since an empty match can lie at the very end.
    if (from > subject.size()) return std::nullopt;
    return run_match(code_, subject, from, subject_checked ? PCRE2_NO_UTF_CHECK : 0, text_);
}

std::optional<Match> Pattern::match_at_start(std::string_view subject) const
{
    // Anchoring makes PCRE2 try byte 0 alone instead of searching onward.
    return run_match(code_, subject, 0, PCRE2_ANCHORED, text_);
}

// Copies the text between matches and the expanded replacement in turn. With "proves" to
// "suggests", "It proves nothing" matches bytes 3 to 9: "It " is copied, "suggests" added, and the
// rest follows from byte 9.
std::optional<std::string> Pattern::replace_all(std::string_view subject, std::string_view replacement) const
{
    std::string out;
    std::size_t copied = 0;
    bool any = false;
    for_each(subject, [&](const Match& m) {
        any = true;
        out.append(subject, copied, m.start - copied);
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            // A "$" before anything but 1 or 2, or at the end, is copied as it stands.
            if (replacement[i] == '$' && i + 1 < replacement.size() && (replacement[i + 1] == '1' || replacement[i + 1] == '2')) {
                out.append(m.group_text(subject, static_cast<std::size_t>(replacement[i + 1] - '0')));
                ++i;
            } else {
                out.push_back(replacement[i]);
            }
        }
        copied = m.end;
    });
    if (!any) return std::nullopt;
    out.append(subject, copied);
    return out;
}

// The old limits are saved before the new ones are set, so scopes can nest. They must end in
// reverse order and on the thread that opened them.
ScopedMatchLimits::ScopedMatchLimits(MatchLimits limits) : previous_(current_limits) { current_limits = limits; }
ScopedMatchLimits::~ScopedMatchLimits() { current_limits = previous_; }

// ---- the patterns, exactly as the checks define them ----

namespace text {
// The point needs no digit after it, so "12." at the end of a sentence matches with its full stop.
constexpr std::string_view number = R"(\d+\.?\d*)";
constexpr std::string_view causal = R"((?i)\b(because|caused by|due to|as a result|resulted in|led to|therefore)\b)";
constexpr std::string_view purpose = R"((?i)\b(in order to|so that|to get|to avoid|to escape|to gain)\b)";
// Some words, such as "calm", "nervous" and "excited", count only after a verb like "was" or
// "seemed"; others, such as "angry", also count alone.
constexpr std::string_view emotion =
    R"((?i)\b(felt|experienced|(?:was|appeared|seemed|looked|became|grew) (?:frustrated|anxious|bored|angry|upset|excited|agitated|distressed|annoyed|nervous|overwhelmed|calmer|calm)|frustrated|frustration|anxious|anxiety|bored|boredom|angry|anger|upset|agitated|distressed|overwhelmed)\b)";
constexpr std::string_view function_label =
    R"((?i)\b(escape-maintained|escape-motivated|attention-seeking|attention-maintained|self-stimulatory|self-stimulation|stimming|sensory-seeking|sensory-avoidant|sensory-avoiding|dysregulated|dysregulation|task-avoidant|avoidance behavior|adhd|autism|autistic|asd|oppositional defiant|ocd|obsessive-compulsive|anxiety disorder|depression|depressive)\b)";
constexpr std::string_view emotion_simple =
    R"((?i)\b(felt|experienced|was frustrated|was anxious|was bored|was angry|was upset|was excited)\b)";
constexpr std::string_view sequence_word = R"((?i)\b(shortly after|immediately after|right after|following this|then)\b)";
constexpr std::string_view intent_verb = R"((?i)\b(attempted|refused|tried to|avoided|ignored)\b)";
constexpr std::string_view overgeneralization =
    R"((?i)\b(consistently|throughout the session|always|every time|repeatedly|pattern of)\b)";
constexpr std::string_view colloquial = R"((?i)\b(gotta|wanna|gonna|hafta)\b)";
constexpr std::string_view clock_reference = R"(\b\d{1,2}:\d{2}\b)";
// The amount is optional: "minutes later" matches as well as "five minutes later".
constexpr std::string_view clock_proximity =
    R"((?i)\b(shortly after|immediately after|right after|just after|soon after|(?:(?:\d+|a few|a couple of|several|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty|thirty|forty|sixty)\s+)?(?:moments|seconds|minutes) later|shortly before|immediately before|just before)\b)";
// Without a multiline option `^` holds only at the start of the subject. The minutes have no upper
// length, so "125:07" before the dash matches too.
constexpr std::string_view quote_stamp_prefix = R"(^\d+:\d{2}\s*\u{2014}\s*)";
// There is no closing `\b`, so "10:05am" yields "10:05", which clock_reference does not match. A
// digit right after the stamp is left for the caller to test.
constexpr std::string_view clock_stamp = R"(\b\d{1,2}:\d{2}(?::\d{2})?)";

// Pairs of pattern and replacement. The two "confirm" patterns have no closing `\b`, so "confirms
// patterns" keeps its "s" and becomes "is consistent with patterns".
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> hedging{{
    {R"((?i)\bdemonstrates conclusively\b)", "demonstrates"},
    {R"((?i)\bdefinitively shows\b)", "suggests"},
    {R"((?i)\bestablishes that\b)", "indicates that"},
    {R"((?i)\bconfirms (a )?(diagnosis|pattern|disorder|presence))", "is consistent with $1$2"},
    {R"((?i)\bconfirmed (a )?(diagnosis|pattern|disorder|presence))", "was consistent with $1$2"},
    {R"((?i)\bdiagnoses\b)", "indicates patterns consistent with"},
    {R"((?i)\bdiagnosed\b)", "identified patterns consistent with"},
    {R"((?i)\bproves\b)", "suggests"},
    {R"((?i)\bproven\b)", "suggested"},
}};
} // namespace text

// The function-local static compiles at the first call, once even when several threads arrive
// together.
#define CORVANE_PATTERN(fn, name)                                                                                        \
    const Pattern& fn()                                                                                                \
    {                                                                                                                  \
        static const Pattern compiled(text::name);                                                                     \
        return compiled;                                                                                               \
    }

CORVANE_PATTERN(number_re, number)
CORVANE_PATTERN(causal_re, causal)
CORVANE_PATTERN(purpose_re, purpose)
CORVANE_PATTERN(emotion_re, emotion)
CORVANE_PATTERN(function_label_re, function_label)
CORVANE_PATTERN(emotion_simple_re, emotion_simple)
CORVANE_PATTERN(sequence_word_re, sequence_word)
CORVANE_PATTERN(intent_verb_re, intent_verb)
CORVANE_PATTERN(overgeneralization_re, overgeneralization)
CORVANE_PATTERN(colloquial_re, colloquial)
CORVANE_PATTERN(clock_reference_re, clock_reference)
CORVANE_PATTERN(clock_proximity_re, clock_proximity)
CORVANE_PATTERN(quote_stamp_prefix_re, quote_stamp_prefix)
CORVANE_PATTERN(clock_stamp_re, clock_stamp)
#undef CORVANE_PATTERN

std::span<const HedgingRule> hedging_rules()
{
    // Pattern can be neither copied nor default-constructed, so each element is built in place. A
    // new rule needs an entry here, in `rules`, in text::hedging and in all_pattern_texts, with
    // the array sizes raised.
    static const std::array<Pattern, 9> compiled{
        Pattern(text::hedging[0].first), Pattern(text::hedging[1].first), Pattern(text::hedging[2].first),
        Pattern(text::hedging[3].first), Pattern(text::hedging[4].first), Pattern(text::hedging[5].first),
        Pattern(text::hedging[6].first), Pattern(text::hedging[7].first), Pattern(text::hedging[8].first),
    };
    // The rules hold references into `compiled`, which therefore has to be static and come first.
    static const std::array<HedgingRule, 9> rules{{
        {compiled[0], text::hedging[0].second}, {compiled[1], text::hedging[1].second},
        {compiled[2], text::hedging[2].second}, {compiled[3], text::hedging[3].second},
        {compiled[4], text::hedging[4].second}, {compiled[5], text::hedging[5].second},
        {compiled[6], text::hedging[6].second}, {compiled[7], text::hedging[7].second},
        {compiled[8], text::hedging[8].second},
    }};
    return rules;
}

std::span<const std::string_view> all_pattern_texts()
{
    // Fourteen single patterns and nine hedging patterns. Asking for the texts compiles none of
    // them.
    static const std::array<std::string_view, 23> texts{
        text::number, text::causal, text::purpose, text::emotion, text::function_label, text::emotion_simple,
        text::sequence_word, text::intent_verb, text::overgeneralization, text::colloquial, text::clock_reference,
        text::clock_proximity, text::quote_stamp_prefix, text::clock_stamp, text::hedging[0].first,
        text::hedging[1].first, text::hedging[2].first, text::hedging[3].first, text::hedging[4].first,
        text::hedging[5].first, text::hedging[6].first, text::hedging[7].first, text::hedging[8].first,
    };
    return texts;
}

} // namespace corvane::validation
