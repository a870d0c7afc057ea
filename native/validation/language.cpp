/*
 * Finds interpretive wording in a text and rewords claims that sound too certain. Detection works
 * on prepared copies: quoted speech is cut out line by line, and for some texts contractions are
 * then written out so that the shared patterns can see them. Hedging can't use those copies,
 * because its result must still contain the quotations, so it marks the quoted bytes and rewrites
 * only the stretches between them. All functions are stateless and leave the caller's text
 * untouched.
 */
#include "validation/language.h"

#include "validation/patterns.h"

namespace corvane::validation {
namespace {

constexpr std::string_view kOpenCurly = "\u201C";
constexpr std::string_view kCloseCurly = "\u201D";

// Calls f(piece) for every piece between line feeds; a final line feed gives
// a last, empty piece.
template <class F>
void for_each_line(std::string_view text, F&& f)
{
    // The second argument passed to f is the piece's offset in the whole text, which apply_hedging
    // needs to map line positions back. An empty text still gives one empty piece.
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            f(text.substr(start), start);
            return;
        }
        f(text.substr(start, nl - start), start);
        start = nl + 1;
    }
}

std::string strip_curly(std::string_view piece)
{
    std::string out;
    std::size_t at = 0;
    while (true) {
        // An opening mark pairs with the next closing mark on the same line, and both marks go
        // with the passage.
        std::size_t open = piece.find(kOpenCurly, at);
        if (open == std::string_view::npos) break;
        std::size_t close = piece.find(kCloseCurly, open + kOpenCurly.size());
        if (close == std::string_view::npos) break; // kept, with the rest of the piece
        out.append(piece, at, open - at);
        at = close + kCloseCurly.size();
    }
    out.append(piece, at);
    return out;
}

std::string strip_straight(std::string_view piece)
{
    // Counting first shows whether the last quote has a partner. With three quotes, a "b" c "d
    // loses only the "b" passage, and the text from the third quote on stays.
    std::size_t quotes = 0;
    for (char c : piece) quotes += c == '"';
    if (quotes < 2) return std::string(piece);
    std::string out;
    std::size_t seen = 0;
    for (char c : piece) {
        if (c == '"') {
            ++seen;
            // An odd last quote is kept with the text after it.
            if (seen == quotes && quotes % 2 == 1) out.push_back(c);
            continue;
        }
        const bool inside = seen % 2 == 1 && !(seen == quotes && quotes % 2 == 1);
        if (!inside) out.push_back(c);
    }
    return out;
}

} // namespace

bool mentions_language_class(std::string_view language_class, std::string_view text)
{
    // Purpose wording counts as causal, so a text with either kind needs the same support.
    if (language_class == "causal") return causal_re().matches(text) || purpose_re().matches(text);
    if (language_class == "emotional") return emotion_re().matches(text);
    if (language_class == "function") return function_label_re().matches(text);
    return false;
}

std::string strip_quoted_passages(std::string_view text)
{
    std::string out;
    // Each piece gets one line feed and the last adds one more, so the result is at most one byte
    // longer than the text.
    out.reserve(text.size() + 1);
    for_each_line(text, [&](std::string_view piece, std::size_t) {
        out += strip_straight(strip_curly(piece));
        out.push_back('\n');
    });
    return out;
}

std::string expand_colloquial_contractions(std::string_view text)
{
    // Quotes go first, so a contraction inside quoted speech is never expanded or counted as the
    // observer's wording.
    std::string stripped = strip_quoted_passages(text);
    std::string out;
    std::size_t copied = 0;
    const std::string_view s = stripped;
    colloquial_re().for_each(s, [&](const Match& m) {
        out.append(s, copied, m.start - copied);
        // The four words are ASCII, so their lower case is plain.
        std::string word(s.substr(m.start, m.end - m.start));
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (word == "gotta") out += "got to";
        else if (word == "wanna") out += "want to";
        else if (word == "gonna") out += "going to";
        else if (word == "hafta") out += "have to";
        else out.append(s, m.start, m.end - m.start);
        copied = m.end;
    });
    out.append(s, copied);
    return out;
}

std::optional<std::string> apply_hedging(std::string_view text)
{
    // Protected byte ranges: quoted passages, found line by line.
    std::vector<char> protect(text.size(), 0);
    for_each_line(text, [&](std::string_view line, std::size_t base) {
        std::vector<char> in_curly(line.size(), 0);
        std::size_t at = 0;
        while (true) {
            std::size_t open = line.find(kOpenCurly, at);
            if (open == std::string_view::npos) break;
            std::size_t close = line.find(kCloseCurly, open + kOpenCurly.size());
            if (close == std::string_view::npos) break;
            const std::size_t end = close + kCloseCurly.size();
            for (std::size_t i = open; i < end; ++i) in_curly[i] = protect[base + i] = 1;
            at = end;
        }
        std::size_t open = std::string_view::npos;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A straight quote inside a curly passage is passed over, otherwise it could pair with
            // one outside and protect the wrong stretch. An opening quote without a partner on its
            // line protects nothing.
            if (line[i] != '"' || in_curly[i]) continue;
            if (open == std::string_view::npos) {
                open = i;
            } else {
                for (std::size_t k = open; k <= i; ++k) protect[base + k] = 1;
                open = std::string_view::npos;
            }
        }
    });

    std::string out;
    out.reserve(text.size());
    bool changed = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && protect[end] == protect[start]) ++end;
        // Each run is matched on its own, so no rule can match across a quotation or alter it.
        std::string_view run = text.substr(start, end - start);
        if (protect[start]) {
            out.append(run);
        } else {
            std::optional<std::string> current;
            // Rules run in list order, each on the previous one's result, so reordering them can
            // change the outcome.
            for (const HedgingRule& rule : hedging_rules()) {
                auto replaced = rule.pattern.replace_all(current ? std::string_view(*current) : run, rule.replacement);
                // Compared by content, so a replacement that yields the same text doesn't count as
                // a change.
                if (replaced && *replaced != (current ? std::string_view(*current) : run)) changed = true;
                if (replaced) current = std::move(replaced);
            }
            out.append(current ? std::string_view(*current) : run);
        }
        start = end;
    }
    if (!changed) return std::nullopt;
    return out;
}

std::optional<std::string> soften_overgeneralization(std::string_view text,
                                                     const std::optional<std::vector<std::uint64_t>>& note_indices)
{
    // An empty list counts as fewer than three entries, while an absent list means no rewording at
    // all.
    if (!note_indices || note_indices->size() >= 3) return std::nullopt;
    return overgeneralization_re().replace_all(text, "in one observed instance");
}

} // namespace corvane::validation
