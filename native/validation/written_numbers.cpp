/*
 * Finds the figures and clock times a text writes in digits or English words, giving byte ranges
 * into the original text. The text is first cut into words, which Reader holds and answers
 * questions about: neighbours, links and small numbers. WordNumbers walks them once, at each
 * position taking a whole phrase or moving on by one word. find_written_numbers merges its results
 * with the digit matches, while find_word_clocks makes two passes of its own. The two finders know
 * nothing of each other, so "half past nine" gives a clock from one and the number 9 from the
 * other.
 */
#include "validation/written_numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "validation/patterns.h"

namespace corvane::validation {
namespace {

// ---- words of the text ----

struct Token {
    // Byte offsets into the text, with end just past the last letter.
    std::size_t start = 0;
    std::size_t end = 0;
    std::string lower; // ASCII lower case; empty for a word of another script
    // Reader::word gives a glued word as empty, so the "rd" of "3rd" cannot match any number word.
    bool glued = false; // touches a digit ("3rd", "x2")
};

bool is_letter(char32_t c)
{
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isalpha(static_cast<UChar32>(c));
}

// Outside ASCII only decimal digits count, so a superscript two or a one-half sign is no digit.
bool is_digit(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// A token is an unbroken run of letters; apostrophes, hyphens and full stops end it. "forty-seven"
// therefore gives two tokens and "o'clock" gives "o" and "clock", which the phrase readers below
// rely on.
std::vector<Token> word_tokens(std::string_view text)
{
    std::vector<Token> tokens;
    std::size_t at = 0;
    char32_t before = 0;
    while (at < text.size()) {
        const CodePoint cp = decode_at(text, at);
        if (!is_letter(cp.value)) {
            before = cp.value;
            at += cp.length;
            continue;
        }
        Token t;
        t.start = at;
        bool ascii = true;
        while (at < text.size()) {
            const CodePoint c = decode_at(text, at);
            if (!is_letter(c.value)) break;
            // One letter beyond ASCII leaves the whole word without lower text. The token is still
            // kept, so words on either side of it do not become neighbours.
            ascii = ascii && c.value < 0x80;
            at += c.length;
        }
        t.end = at;
        if (ascii) {
            t.lower.assign(text.substr(t.start, t.end - t.start));
            for (char& ch : t.lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        }
        t.glued = is_digit(before) || (at < text.size() && is_digit(decode_at(text, at).value));
        tokens.push_back(std::move(t));
        before = 0;
    }
    return tokens;
}

// In these tables a word's position is its value, or its tens digit in the two tables of tens, so
// the order must not change.
constexpr std::array<std::string_view, 20> kUnits{"zero",    "one",     "two",       "three",    "four",
                                                  "five",    "six",     "seven",     "eight",    "nine",
                                                  "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                  "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The blanks hold the places of 0 and 10, so that "forty" sits at 4 and 4 * 10 gives 40.
constexpr std::array<std::string_view, 10> kTens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 20> kOrdinalUnits{
    "",          "first",      "second",     "third",      "fourth",      "fifth",     "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",    "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<std::string_view, 10> kOrdinalTens{"",          "",         "twentieth", "thirtieth", "fortieth",
                                                        "fiftieth",  "sixtieth", "seventieth", "eightieth", "ninetieth"};

template <std::size_t N>
std::optional<int> index_in(const std::array<std::string_view, N>& words, std::string_view w)
{
    // Without this an empty word, such as a glued one, would match the blank placeholders and pass
    // for a number.
    if (w.empty()) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == w) return static_cast<int>(i);
    return std::nullopt;
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Reads number phrases off the words of one text.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text), t_(word_tokens(text)) {}

    std::size_t size() const { return t_.size(); }
    const Token& at(std::size_t i) const { return t_[i]; }
    // Past the last word, for a glued word and for one of another script the answer is empty, so
    // callers can look ahead without checking the range first.
    std::string_view word(std::size_t i) const { return i < t_.size() && !t_[i].glued ? std::string_view(t_[i].lower) : std::string_view(); }

    // The text between word i and word i + 1.
    std::string_view gap(std::size_t i) const
    {
        if (i + 1 >= t_.size()) return {};
        return text_.substr(t_[i].end, t_[i + 1].start - t_[i].end);
    }
    // Words i and i + 1 stand in one phrase: only white space between them.
    bool spaced(std::size_t i) const
    {
        const std::string_view g = gap(i);
        return !g.empty() && i + 1 < t_.size() && trim(g).empty();
    }
    bool hyphened(std::size_t i) const
    {
        const std::string_view g = gap(i);
        return g == "-" || g == "\u2010" || g == "\u2011";
    }
    bool linked(std::size_t i) const { return spaced(i) || hyphened(i); }
    // Looks across white space only. Any punctuation gives an empty word and so ends the phrase:
    // "two, hundred" is 2, not 200.
    std::string_view next_word(std::size_t i) const { return spaced(i) ? word(i + 1) : std::string_view(); }
    std::string_view previous_word(std::size_t i) const { return i > 0 && spaced(i - 1) ? word(i - 1) : std::string_view(); }

    // What precedes word i in the text, past white space: the character, or 0 at the start.
    char32_t previous_mark(std::size_t i) const
    {
        std::string_view before = trim_end(text_.substr(0, t_[i].start));
        if (before.empty()) return 0;
        // Steps back over UTF-8 continuation bytes to the first byte of the last character, since
        // decoding from the middle of one would give a wrong mark.
        std::size_t at = before.size() - 1;
        while (at > 0 && (static_cast<unsigned char>(before[at]) & 0xC0) == 0x80) --at;
        return decode_at(before, at).value;
    }
    // Word i follows a number: digits or a number word just before it.
    bool after_number(std::size_t i) const
    {
        std::string_view before = trim_end(text_.substr(0, t_[i].start));
        // Drops one hyphen, so that "10-second" is seen to follow the digit 0.
        if (!before.empty() && (before.back() == '-')) before = trim_end(before.substr(0, before.size() - 1));
        if (!before.empty() && before.back() >= '0' && before.back() <= '9') return true;
        if (i == 0 || !linked(i - 1)) return false;
        const std::string_view p = word(i - 1);
        return index_in(kUnits, p) || index_in(kTens, p) || p == "hundred" || p == "dozen";
    }

    // A whole number below a hundred starting at word i: its value and last word.
    std::optional<std::pair<int, std::size_t>> below_hundred(std::size_t i) const
    {
        // "forty-seven" finds "forty" at 4, then "seven" at 7, and gives 47 with the index of
        // "seven". The second word must be worth 1 to 9, so "twenty ten" stops at 20.
        const std::string_view w = word(i);
        if (auto u = index_in(kUnits, w)) return std::pair{*u, i};
        if (auto t = index_in(kTens, w)) {
            if (i + 1 < t_.size() && linked(i))
                if (auto u = index_in(kUnits, word(i + 1)); u && *u >= 1 && *u <= 9) return std::pair{*t * 10 + *u, i + 1};
            return std::pair{*t * 10, i};
        }
        return std::nullopt;
    }

    // An ordinal below a hundred starting at word i ("third", "twenty-first").
    std::optional<std::pair<int, std::size_t>> ordinal_below_hundred(std::size_t i) const
    {
        const std::string_view w = word(i);
        if (auto u = index_in(kOrdinalUnits, w)) return std::pair{*u, i};
        if (auto t = index_in(kOrdinalTens, w)) return std::pair{*t * 10, i};
        // The tens word of a compound is a cardinal: "twenty-first" is 2 * 10 + 1 = 21, ending at
        // the next word.
        if (auto t = index_in(kTens, w); t && i + 1 < t_.size() && linked(i))
            if (auto u = index_in(kOrdinalUnits, word(i + 1)); u && *u >= 1 && *u <= 9) return std::pair{*t * 10 + *u, i + 1};
        return std::nullopt;
    }

private:
    // A view, not a copy: the text has to outlive the Reader.
    std::string_view text_;
    std::vector<Token> t_;
};

// Indexed by the denominator itself, with the first two places blank because the search starts at
// 2.
constexpr std::string_view kDenominators[] = {"", "", "half", "third", "quarter", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};

// "third" → 3, "thirds" → 3 (plural), "fourth"/"quarter" → 4.
std::optional<std::pair<int, bool>> denominator(std::string_view w)
{
    for (int d = 2; d <= 10; ++d) {
        const std::string_view name = kDenominators[d];
        if (w == name) return std::pair{d, false};
        // A plural is the name and exactly one "s". The flag lets at() insist on "one third" but
        // "two thirds".
        if (w.size() == name.size() + 1 && w.starts_with(name) && w.back() == 's') return std::pair{d, true};
    }
    if (w == "halves") return std::pair{2, true};
    if (w == "fourth") return std::pair{4, false};
    if (w == "fourths") return std::pair{4, true};
    return std::nullopt;
}

double round_to(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// A share in words as per cent, with the roundings a record may hold it by.
WrittenNumber share(std::size_t start, std::size_t end, double fraction)
{
    // Two thirds gives 66.7 as the value, with 67, 0.67 and the two unrounded figures as other
    // readings.
    const double pct = fraction * 100;
    return {start, end, round_to(pct, 1), NumberForm::Words, {std::round(pct), round_to(fraction, 2), fraction, pct}};
}

class WordNumbers {
public:
    explicit WordNumbers(std::string_view text) : r_(text) {}

    std::vector<WrittenNumber> read()
    {
        std::vector<WrittenNumber> out;
        for (std::size_t i = 0; i < r_.size();) {
            if (auto n = at(i)) {
                // at() leaves the phrase's last word in last_ when it returns a number. Going on
                // from the word after it keeps "forty-seven" from yielding a second number, 7.
                const std::size_t last = last_;
                out.push_back(std::move(*n));
                i = last + 1;
            } else {
                ++i;
            }
        }
        return out;
    }

private:
    // Turns word indexes into a byte range and records where the phrase ends, which read() needs
    // to go on.
    WrittenNumber make(std::size_t first, std::size_t last, double value, NumberForm form = NumberForm::Words,
                       std::vector<double> also = {})
    {
        last_ = last;
        return {r_.at(first).start, r_.at(last).end, value, form, std::move(also)};
    }

    // "no one", "one another", "one by one", "one-on-one", "at one point", "the one who".
    bool idiomatic_one(std::size_t i) const
    {
        const std::string_view before = r_.previous_word(i);
        const std::string_view after = r_.next_word(i);
        if (one_of(before, {"no", "any", "every", "each", "some", "this", "that", "which", "little", "someone", "anyone"})) return true;
        if (one_of(after, {"another", "by"})) return true;
        // Here i is the first "one" of "one-on-one"; the next test catches the last one, so both
        // are dropped.
        if (i + 2 < r_.size() && r_.linked(i) && r_.linked(i + 1) && one_of(r_.word(i + 1), {"on", "to", "by"}) && r_.word(i + 2) == "one")
            return true;
        if (i >= 2 && r_.linked(i - 1) && r_.linked(i - 2) && one_of(r_.word(i - 1), {"on", "to", "by"}) && r_.word(i - 2) == "one")
            return true;
        if (before == "at" && one_of(after, {"point", "time", "stage"})) return true;
        if (before == "the" && one_of(after, {"who", "that", "which", "hand"})) return true;
        return false;
    }

    // "once" as a figure, not "at once", "once again" or "once the bell rang".
    bool figure_once(std::size_t i) const
    {
        if (r_.previous_word(i) == "at") return false;
        const std::string_view after = r_.next_word(i);
        if (one_of(after, {"again", "more", "upon", "the", "a", "an", "he", "she", "they", "it", "his", "her", "their", "its",
                           "we", "i", "you", "this", "that", "these", "those", "all", "everyone", "each", "every", "both"}))
            return false;
        // Zero means the text opens with "once", which is taken as opening a clause too. In "he
        // fell once" the mark is the letter "l", so it counts as 1.
        const char32_t mark = r_.previous_mark(i);
        // A clause that begins with "once" ("Once seated, …", "…, once prompted").
        if (mark == 0 || mark == '.' || mark == '!' || mark == '?' || mark == ',' || mark == ';' || mark == ':' || mark == '(')
            return false;
        return true;
    }

    // The order of the tests matters. Phrases that begin with an article come first, then two-word
    // ordinals, then cardinals, because "twenty" alone would otherwise be taken out of
    // "twenty-first". Each path that returns a number must also set last_.
    std::optional<WrittenNumber> at(std::size_t i)
    {
        const std::string_view w = r_.word(i);
        if (w.empty()) return std::nullopt;
        if (w == "once") return figure_once(i) ? std::optional(make(i, i, 1)) : std::nullopt;
        if (w == "twice") return make(i, i, 2);
        if (w == "thrice") return make(i, i, 3);

        // Shares: "half", "a quarter of", "two thirds of", "one fifth".
        if (w == "half") return half(i);
        if (one_of(w, {"a", "an"}) && i + 1 < r_.size() && r_.spaced(i)) {
            const std::string_view n = r_.word(i + 1);
            // Plurals are refused after an article, and "half" is left for half(), which looks
            // back at the article itself.
            if (auto d = denominator(n); d && !d->second && d->first != 2) {
                // The words are "a", "quarter", "of", "an", "hour", so the phrase ends at i + 4.
                // It counts as 15 minutes, or 0.25 of an hour, not as 25 per cent.
                if (d->first == 4 && i + 4 < r_.size() && r_.next_word(i + 1) == "of" && r_.next_word(i + 2) == "an" &&
                    r_.next_word(i + 3) == "hour")
                    return make(i, i + 4, 15, NumberForm::Words, {0.25});
                if (r_.next_word(i + 1) == "of") return with_last(share(r_.at(i).start, r_.at(i + 1).end, 1.0 / d->first), i + 1);
            }
            if (n == "dozen") return make(i, i + 1, 12);
            if (n == "hundred") return make(i, i + 1, 100);
            // Only the article is given up: read() tries the next word by itself, which is how "a
            // half" reaches half().
            return std::nullopt;
        }

        // "twenty-first" is a position, not twenty.
        if (auto o = r_.ordinal_below_hundred(i); o && o->second > i) return make(i, o->second, o->first, NumberForm::Ordinal);

        if (auto n = r_.below_hundred(i)) {
            // The idiom test is for "one" standing alone; larger numbers have no such readings
            // here.
            if (w == "one" && n->second == i && idiomatic_one(i)) return std::nullopt;
            std::size_t last = n->second;
            double value = n->first;
            // "three quarters" has 3 before a plural denominator and becomes a share of 75; "three
            // quarter" fails the test of number and stays 3.
            const std::string_view next = r_.next_word(last);
            // "one third", "two thirds of", "three quarters".
            if (auto d = denominator(next); d && n->second == i && n->first >= 1 && n->first <= 10 &&
                                            (n->first == 1 ? !d->second : d->second))
                return with_last(share(r_.at(i).start, r_.at(last + 1).end, double(n->first) / d->first), last + 1);
            if (next == "hundred") {
                value *= 100;
                ++last;
                // In "two hundred and forty-seven" last is at "hundred", rest skips "and" to reach
                // "forty", and 200 + 47 gives 247. If no number follows, last stays on "hundred"
                // and "and" is not consumed.
                std::size_t rest = last + 1;
                if (r_.next_word(last) == "and") ++rest;
                if (rest < r_.size() && (rest == last + 1 ? r_.linked(last) : r_.spaced(rest - 1)))
                    if (auto tail = r_.below_hundred(rest)) {
                        value += tail->first;
                        last = tail->second;
                    }
            } else if (next == "dozen") {
                // "two dozen" is 2 * 12 = 24. A closing "and a half" is then added to whatever
                // value has been built, with the whole part kept as another reading: "two and a
                // half" is 2.5 or 2.
                value *= 12;
                ++last;
            }
            // "two and a half".
            if (r_.next_word(last) == "and" && r_.next_word(last + 1) == "a" && r_.next_word(last + 2) == "half")
                return make(i, last + 3, value + 0.5, NumberForm::Words, {value});
            return make(i, last, value);
        }

        // Two-word ordinals have already returned above, so this sees single words such as
        // "third", some of which are no position.
        if (auto o = r_.ordinal_below_hundred(i)) {
            if (!ordinal_figure(i, w)) return std::nullopt;
            return make(i, o->second, o->first, NumberForm::Ordinal);
        }
        return std::nullopt;
    }

    // "half" of something is 50 per cent; half an hour or half a minute is 30.
    std::optional<WrittenNumber> half(std::size_t i)
    {
        // The tests run from the narrowest phrase to the widest, since the last line takes any
        // remaining "half" as 50 per cent.
        const std::string_view before = r_.previous_word(i);
        // "the first half" or "the other half" names a part, not an amount.
        if (one_of(before, {"first", "second", "latter", "other", "last", "final"})) return std::nullopt;
        // "and a half" after a unit: "a minute and a half".
        if (before == "a" && i >= 2 && r_.previous_word(i - 1) == "and") return make(i, i, 1.5, NumberForm::Words, {90});
        const std::string_view after = r_.next_word(i);
        if (after == "a" && r_.next_word(i + 1) == "dozen") return make(i, i + 2, 6);
        if ((after == "an" && r_.next_word(i + 1) == "hour") || (after == "a" && r_.next_word(i + 1) == "minute"))
            return make(i, i + 2, 30, NumberForm::Words, {0.5});
        if (r_.hyphened(i) && one_of(r_.word(i + 1), {"hour", "minute"})) return make(i, i + 1, 30, NumberForm::Words, {0.5});
        // "half dozen" and "half a dozen" are both 6, and must be caught before the plain share.
        if (after == "dozen") return make(i, i + 1, 6);
        if (after == "past") return std::nullopt; // a clock: "half past nine"
        return make(i, i, 50, NumberForm::Words, {0.5});
    }

    // Ordinal words that are no position: "at first", "first of all", "the
    // first half", and "second" as the unit ("a second", "10-second").
    bool ordinal_figure(std::size_t i, std::string_view w) const
    {
        const std::string_view before = r_.previous_word(i);
        const std::string_view after = r_.next_word(i);
        if (w == "first" && (before == "at" || (after == "of" && r_.next_word(i + 1) == "all"))) return false;
        if (one_of(after, {"half", "halves"})) return false;
        // In "ten seconds" the plural is no ordinal at all, but the singular of "a ten-second
        // wait" is, so the words before it decide.
        if (w == "second" && (r_.after_number(i) || one_of(before, {"a", "per", "each", "every", "split", "one"}))) return false;
        return true;
    }

    WrittenNumber with_last(WrittenNumber n, std::size_t last)
    {
        // share() builds its number without make(), so the end of the phrase has to be recorded
        // here.
        last_ = last;
        return n;
    }

    Reader r_;
    // Index of the last word of the phrase at() returned; it means nothing after an empty result.
    std::size_t last_ = 0;
};

bool ordinal_suffix_at(std::string_view text, std::size_t at)
{
    if (at + 2 > text.size()) return false;
    std::string two(text.substr(at, 2));
    for (char& c : two) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (two != "st" && two != "nd" && two != "rd" && two != "th") return false;
    // A letter after the two ends the match, so "21st" is an ordinal while "5 stars" and "5stars"
    // are not.
    return at + 2 == text.size() || !is_letter(decode_at(text, at + 2).value);
}

} // namespace

std::string ascii_digits(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint cp = decode_at(text, at);
        // A digit of several bytes becomes a single one, so offsets into the result do not fit the
        // original text.
        if (cp.value >= 0x80 && is_digit(cp.value)) out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp.value))));
        else out.append(text, at, cp.length);
        at += cp.length;
    }
    return out;
}

std::vector<WrittenNumber> find_written_numbers(std::string_view text)
{
    std::vector<WrittenNumber> found;
    number_re().for_each(text, [&](const Match& m) {
        // Only the matched piece is converted, and the range is kept from the match, so it still
        // points into the original text.
        const std::string digits = ascii_digits(text.substr(m.start, m.end - m.start));
        auto value = parse_decimal(digits);
        if (!value) return;
        // A match may end in a full stop, as in "3.", and letters after that are not its suffix.
        const bool ordinal = digits.back() != '.' && ordinal_suffix_at(text, m.end);
        found.push_back({m.start, m.end, *value, ordinal ? NumberForm::Ordinal : NumberForm::Digits, {}});
    });
    std::vector<WrittenNumber> words = WordNumbers(text).read();
    found.insert(found.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    // The two lists are each in text order but cover the whole text, so they have to be
    // interleaved by start.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return found;
}

void add_written_number_texts(std::string_view text, NumberTexts& into)
{
    for (const WrittenNumber& n : find_written_numbers(text)) {
        // Both the main value and the other readings go in as equals, so "half" adds texts for 50
        // and for 0.5.
        into.insert(number_text(n.value));
        for (double v : n.also) into.insert(number_text(v));
    }
}

namespace {

std::optional<int> hour_word(std::string_view w)
{
    // Zero is in kUnits but is no hour on a twelve-hour clock.
    auto u = index_in(kUnits, w);
    if (u && *u >= 1 && *u <= 12) return *u;
    return std::nullopt;
}

bool unit_noun(std::string_view w)
{
    // An empty word matches nothing here, so a clock at the end of the text or before punctuation
    // is not turned down.
    return one_of(w, {"second", "seconds", "minute", "minutes", "hour", "hours", "interval", "intervals", "time", "times",
                      "episode", "episodes", "trial", "trials", "event", "events", "percent", "per", "of", "out", "students",
                      "peers", "behaviors", "behaviours", "entries", "days", "weeks"});
}

// Minutes are padded and hours are not: 9 and 5 give "9:05".
std::string clock_text(int hour, int minute) { return fmt::format("{}:{:02}", hour, minute); }

} // namespace

std::vector<WordClock> find_word_clocks(std::string_view text)
{
    std::vector<WordClock> found;
    Reader r(text);
    // Moves only the end of the range. The clock text leaves out the half of the day, so "nine
    // fifteen PM" is "9:15".
    auto meridiem_end = [&](std::size_t last) -> std::size_t {
        // "a.m.", "am", "p.m.", "pm" after the clock belong to it.
        std::size_t end = r.at(last).end;
        const std::string_view rest = text.substr(end);
        std::size_t skip = 0;
        while (skip < rest.size() && rest[skip] == ' ') ++skip;
        const std::string_view tail = rest.substr(skip);
        for (std::string_view m : {"a.m.", "p.m.", "A.M.", "P.M.", "AM", "PM", "am", "pm"}) {
            if (!tail.starts_with(m)) continue;
            const std::size_t after = skip + m.size();
            // A letter straight after the marker means another word, such as "among" or "pmf".
            if (after < rest.size() && is_letter(decode_at(rest, after).value)) continue;
            return end + after;
        }
        return end;
    };
    // An hour in digits with "o'clock" or a half of the day: "9 o'clock", "2 PM".
    number_re().for_each(text, [&](const Match& m) {
        const std::string digits = ascii_digits(text.substr(m.start, m.end - m.start));
        // The length limit also keeps std::stoi from overflowing.
        if (digits.find('.') != std::string::npos || digits.size() > 2) return;
        const int hour = std::stoi(digits);
        if (hour < 1 || hour > 12) return;
        // In "9:10 AM" the 10 is preceded by a colon; without this test it would be taken for ten
        // o'clock.
        if (m.start > 0 && (text[m.start - 1] == ':' || (text[m.start - 1] >= '0' && text[m.start - 1] <= '9'))) return;
        std::size_t at = m.end;
        while (at < text.size() && text[at] == ' ') ++at;
        const std::string_view tail = text.substr(at);
        for (std::string_view mark : {"o'clock", "o\u2019clock", "a.m.", "p.m.", "A.M.", "P.M.", "AM", "PM", "am", "pm"}) {
            if (!tail.starts_with(mark)) continue;
            const std::size_t end = at + mark.size();
            // Keeps "10 amps" from being read as 10 AM.
            if (end < text.size() && is_letter(decode_at(text, end).value)) continue;
            // "9AM" may be written without a space, "9o'clock" may not.
            if (at == m.end && (mark.front() == 'o')) continue;
            found.push_back({m.start, end, clock_text(hour, 0)});
            return;
        }
    });
    for (std::size_t i = 0; i < r.size(); ++i) {
        const std::string_view w = r.word(i);
        if (w.empty()) continue;
        // "half past nine", "quarter past ten", "quarter to ten", "ten past nine", "twenty minutes past nine".
        if (w == "half" || w == "quarter" || r.below_hundred(i)) {
            // k is the last word of the minutes part, so the relation stands at k + 1 and the hour
            // at k + 2.
            std::size_t k = i;
            int minutes = 0;
            if (w == "half") minutes = 30;
            else if (w == "quarter") minutes = 15;
            else {
                auto n = r.below_hundred(i);
                minutes = n->first;
                k = n->second;
                if (one_of(r.next_word(k), {"minute", "minutes"})) ++k;
            }
            const std::string_view rel = r.next_word(k);
            // "to" is accepted only after "quarter", because "five to ten" may just as well be a
            // range.
            if ((rel == "past" || rel == "after" || (rel == "to" && w == "quarter")) && minutes >= 1 && minutes < 60) {
                // A unit after the hour makes it a count, so "ten after three trials" is no clock.
                if (auto h = hour_word(r.next_word(k + 1)); h && !unit_noun(r.next_word(k + 2))) {
                    // "quarter to ten" is 9:45, and "quarter to one" goes back to 12:45 rather
                    // than to hour 0.
                    const int hour = rel == "to" ? (*h == 1 ? 12 : *h - 1) : *h;
                    const int minute = rel == "to" ? 60 - minutes : minutes;
                    // The article of "a quarter past ten" belongs to the range.
                    const std::size_t start = (w == "quarter" && r.previous_word(i) == "a") ? r.at(i - 1).start : r.at(i).start;
                    found.push_back({start, meridiem_end(k + 2), clock_text(hour, minute)});
                    // Lands on the hour word, and the loop's own step then passes it, so "nine" is
                    // not tried again as the start of another clock.
                    i = k + 2;
                    continue;
                }
            }
        }
        auto hour = hour_word(w);
        if (!hour || i + 1 >= r.size()) continue;
        // "nine o'clock"
        if (r.spaced(i) && r.word(i + 1) == "o" && i + 2 < r.size() && r.word(i + 2) == "clock" &&
            (r.gap(i + 1) == "'" || r.gap(i + 1) == "\u2019")) {
            found.push_back({r.at(i).start, meridiem_end(i + 2), clock_text(*hour, 0)});
            i += 2;
            continue;
        }
        // Hour and minutes must be separated by white space alone, so neither a comma nor a hyphen
        // may join them.
        if (!r.spaced(i)) continue;
        // "nine oh five"
        std::optional<std::pair<int, std::size_t>> minute;
        // "nine oh five" takes a single digit after "oh" and gives 9:05. Otherwise the minutes
        // must be 10 to 59, so "nine five" is no clock while "ten forty-two" is 10:42.
        if (r.word(i + 1) == "oh" && i + 2 < r.size() && r.linked(i + 1)) {
            if (auto u = index_in(kUnits, r.word(i + 2)); u && *u >= 1 && *u <= 9) minute = std::pair{*u, i + 2};
        } else if (auto m = r.below_hundred(i + 1); m && m->first >= 10 && m->first <= 59) {
            minute = m;
        }
        if (!minute) continue;
        // A number word followed by a unit is a count ("nine fifteen-second
        // intervals", "three twenty minutes").
        const std::size_t last = minute->second;
        if (r.hyphened(last) || unit_noun(r.next_word(last))) continue;
        found.push_back({r.at(i).start, meridiem_end(last), clock_text(*hour, minute->first)});
        i = last;
    }
    // Hours in digits were all added before the clocks in words, so the list is in text order only
    // after this.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return found;
}

} // namespace corvane::validation
