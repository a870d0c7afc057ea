/*
 * Finds dates and quoted passages in English text and compares them with a known date or with
 * record texts. find_dates runs seven patterns, turns each match into a DateReference whose
 * missing parts stay 0 (weekday -1), then sorts the readings and drops those that overlap one
 * already kept. read_long_date picks a full date from that result; names_date and same_date
 * compare references part by part. Quotations take a separate path: find_quotations cuts the
 * passages out, and quotation_found looks for their pieces in texts that must already be
 * normalized.
 */
#include "validation/prose_references.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "validation/patterns.h"
#include "validation/text_ops.h"
#include "validation/written_numbers.h"

namespace corvane::validation {
namespace {

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
// The index is the weekday number, 0 for Sunday, and must agree with what weekday_of returns.
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// The index is the day itself, so slot 0 is a filler that day_number skips by starting at 1.
constexpr std::string_view kOrdinalDays[] = {
    "",              "first",          "second",        "third",         "fourth",       "fifth",
    "sixth",         "seventh",        "eighth",        "ninth",         "tenth",        "eleventh",
    "twelfth",       "thirteenth",     "fourteenth",    "fifteenth",     "sixteenth",    "seventeenth",
    "eighteenth",    "nineteenth",     "twentieth",     "twenty-first",  "twenty-second", "twenty-third",
    "twenty-fourth", "twenty-fifth",   "twenty-sixth",  "twenty-seventh", "twenty-eighth", "twenty-ninth",
    "thirtieth",     "thirty-first"};

// Exactly one capturing group, as in CORVANE_DAY: find_dates picks the parts by group number, so a
// further capturing group here would shift the day and the year.
#define CORVANE_MONTH "(January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept|Sep|Oct|Nov|Dec)"
#define CORVANE_DAY                                                                                                    \
    "(\\d{1,2}(?:st|nd|rd|th)?|(?:twenty-(?:first|second|third|fourth|fifth|sixth|seventh|eighth|ninth)|thirty-first|"  \
    "first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth|eleventh|twelfth|thirteenth|fourteenth|"          \
    "fifteenth|sixteenth|seventeenth|eighteenth|nineteenth|twentieth|thirtieth))"

const Pattern& month_day_re()
{
    // The word boundary after the day keeps "March 2026" from being read as March 20.
    static const Pattern p("\\b" CORVANE_MONTH "\\.?\\s+(?:the\\s+)?" CORVANE_DAY "\\b(?:,?\\s+(\\d{4})\\b)?");
    return p;
}
const Pattern& day_month_re()
{
    static const Pattern p("\\b(?:the\\s+)?" CORVANE_DAY "\\s+(?:of\\s+)?" CORVANE_MONTH "\\b\\.?(?:,?\\s+(\\d{4})\\b)?");
    return p;
}
const Pattern& month_year_re()
{
    static const Pattern p("\\b" CORVANE_MONTH "\\.?,?\\s+(\\d{4})\\b");
    return p;
}
const Pattern& slash_date_re()
{
    static const Pattern p(R"(\b(\d{1,2})/(\d{1,2})/(\d{4}|\d{2})\b)");
    return p;
}
const Pattern& on_slash_date_re()
{
    // The lookahead leaves "on 3/4/2026" to slash_date_re, which reads the year as well.
    static const Pattern p(R"((?i:\bon)\s+(\d{1,2})/(\d{1,2})\b(?!/))");
    return p;
}
const Pattern& iso_date_re()
{
    static const Pattern p(R"(\b(\d{4})-(\d{1,2})-(\d{1,2})\b)");
    return p;
}
const Pattern& weekday_re()
{
    // A plural such as "Mondays" matches too, but the group holds the bare name that find_dates
    // looks up.
    static const Pattern p(R"(\b(Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday)s?\b)");
    return p;
}
#undef CORVANE_MONTH
#undef CORVANE_DAY

int month_number(std::string_view name)
{
    // Abbreviations match as prefixes, so "Sept" gives 9. Fewer than three letters would not tell
    // the months apart: "Ju" fits both June and July.
    for (int m = 0; m < 12; ++m)
        if (kMonths[m] == name || (name.size() >= 3 && kMonths[m].starts_with(name))) return m + 1;
    return 0;
}

int whole(std::string_view digits)
{
    const std::string ascii = ascii_digits(digits);
    int value = 0;
    auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // Empty or overflowing input gives 0, which a DateReference takes as a part not given.
    return ec == std::errc{} ? value : 0;
}

// "4", "4th", "fourth" → 4.
int day_number(std::string_view text)
{
    for (int d = 1; d <= 31; ++d)
        if (kOrdinalDays[d] == text) return d;
    // Not an ordinal word, so cut at the first lowercase letter: "21st" leaves "21".
    std::size_t n = 0;
    while (n < text.size() && !(text[n] >= 'a' && text[n] <= 'z')) ++n;
    return whole(text.substr(0, n));
}

int year_number(std::string_view digits) { return digits.empty() ? 0 : whole(digits); }

// Parts not given pass, parts out of range do not: "13/4/2026" is dropped for its month. The day
// is held to 31 whatever the month.
bool plausible(const DateReference& r)
{
    return r.month >= 0 && r.month <= 12 && r.day >= 0 && r.day <= 31 && (r.month != 0 || r.weekday >= 0 || r.year != 0);
}

} // namespace

std::vector<DateReference> find_dates(std::string_view text)
{
    std::vector<DateReference> found;
    // Callers fill the parts by position (start, end, year, month, day, weekday) and leave the
    // range at 0, as it is set here from the match. A month with neither day nor year is dropped.
    auto add = [&](const Match& m, DateReference r) {
        r.start = m.start;
        r.end = m.end;
        if (plausible(r) && (r.day != 0 || r.year != 0 || r.weekday >= 0)) found.push_back(r);
    };
    month_day_re().for_each(text, [&](const Match& m) {
        add(m, {0, 0, year_number(m.group_text(text, 3)), month_number(m.group_text(text, 1)), day_number(m.group_text(text, 2))});
    });
    day_month_re().for_each(text, [&](const Match& m) {
        add(m, {0, 0, year_number(m.group_text(text, 3)), month_number(m.group_text(text, 2)), day_number(m.group_text(text, 1))});
    });
    month_year_re().for_each(text, [&](const Match& m) {
        add(m, {0, 0, year_number(m.group_text(text, 2)), month_number(m.group_text(text, 1)), 0});
    });
    slash_date_re().for_each(text, [&](const Match& m) {
        // Numeric dates are read month first: "3/4/2026" is March 4.
        add(m, {0, 0, year_number(m.group_text(text, 3)), whole(m.group_text(text, 1)), whole(m.group_text(text, 2))});
    });
    on_slash_date_re().for_each(text, [&](const Match& m) {
        add(m, {0, 0, 0, whole(m.group_text(text, 1)), whole(m.group_text(text, 2))});
    });
    iso_date_re().for_each(text, [&](const Match& m) {
        add(m, {0, 0, year_number(m.group_text(text, 1)), whole(m.group_text(text, 2)), whole(m.group_text(text, 3))});
    });
    weekday_re().for_each(text, [&](const Match& m) {
        const std::string_view name = m.group_text(text, 1);
        int weekday = -1;
        for (int d = 0; d < 7; ++d)
            if (kWeekdays[d] == name) weekday = d;
        add(m, {0, 0, 0, 0, 0, weekday});
    });
    // The longest of overlapping readings, first in the text first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<DateReference> kept;
    // Relies on the sort above. In "4 March 2026" the day-first reading starts earliest and is
    // kept; "March 2026" starts inside it and is dropped.
    for (const DateReference& r : found)
        if (kept.empty() || r.start >= kept.back().end) kept.push_back(r);
    return kept;
}

std::optional<CalendarDate> read_long_date(std::string_view text)
{
    // In "Wednesday, March 4, 2026" the weekday is a reference of its own without a year, so it is
    // passed over and the full date is returned.
    for (const DateReference& r : find_dates(text))
        if (r.year != 0 && r.month != 0 && r.day != 0) return CalendarDate{r.year, r.month, r.day};
    return std::nullopt;
}

// Needs a month of 1 to 12, since it indexes the table. For March 4, 2026: 2026 + 506 - 20 + 5 + 2
// + 4 = 2523, which leaves 3 when divided by 7, a Wednesday.
int weekday_of(const CalendarDate& date)
{
    // Sakamoto's method.
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = date.year;
    // January and February count with the year before, so a leap day only affects the dates after
    // it.
    if (date.month < 3) y -= 1;
    return ((y + y / 4 - y / 100 + y / 400 + t[(date.month - 1) % 12] + date.day) % 7 + 7) % 7;
}

namespace {
// A year of 0 was not given and agrees with any year; 26 agrees with 2026.
bool same_year(int given, int year) { return given == 0 || given == year || (given < 100 && given == year % 100); }
} // namespace

bool names_date(const DateReference& r, const CalendarDate& date)
{
    if (r.weekday >= 0) return r.weekday == weekday_of(date);
    return (r.month == 0 || r.month == date.month) && (r.day == 0 || r.day == date.day) && same_year(r.year, date.year);
}

bool same_date(const DateReference& a, const DateReference& b)
{
    // A weekday equals only the same weekday; it is never worked out from a full date here.
    if (a.weekday >= 0 || b.weekday >= 0) return a.weekday == b.weekday;
    // The arguments are not interchangeable. When b is a full date, a may give fewer parts: "March
    // 2026" agrees with "March 4, 2026". The other way round, the line below requires equal days
    // and fails.
    if (b.month != 0 && b.day != 0 && b.year != 0) return names_date(a, {b.year, b.month, b.day});
    return a.month == b.month && a.day == b.day && (a.year == b.year || a.year == 0 || b.year == 0);
}

// The words are views into the text, which must outlive the result. A passage still open at the
// end of the text gives no entry.
std::vector<Quotation> find_quotations(std::string_view text)
{
    std::vector<Quotation> found;
    std::optional<std::size_t> straight;
    std::optional<std::size_t> curly;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint cp = decode_at(text, at);
        // Only one kind of quotation is open at a time, so a straight mark between curly ones is
        // part of the words.
        if (cp.value == '"' && !curly) {
            if (straight) {
                found.push_back({*straight, at + 1, text.substr(*straight + 1, at - *straight - 1)});
                straight.reset();
            } else {
                straight = at;
            }
        } else if (cp.value == 0x201C && !straight && !curly) {
            curly = at;
        } else if (cp.value == 0x201D && curly) {
            // The opening curly mark takes three bytes in UTF-8.
            const std::size_t inner = *curly + 3;
            found.push_back({*curly, at + cp.length, text.substr(inner, at - inner)});
            curly.reset();
        }
        at += cp.length;
    }
    return found;
}

namespace {

std::string_view trim_phrase_marks(std::string_view s)
{
    constexpr std::string_view marks = ".,;:!?";
    // Loops because removing one mark can bare white space or another mark. A pass that removes
    // nothing returns, so the loop ends.
    while (true) {
        s = trim(s);
        if (!s.empty() && marks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
        else if (!s.empty() && marks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
        else if (s.starts_with("\u2026")) s.remove_prefix(3);
        else if (s.ends_with("\u2026")) s.remove_suffix(3);
        else return s;
    }
}

} // namespace

bool quotation_found(std::string_view words, const std::vector<std::string>& sources)
{
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // Runs one step past the last byte so that the piece after the last ellipsis is stored too.
    for (std::size_t at = 0; at <= words.size();) {
        const bool end = at == words.size();
        std::size_t cut = 0;
        if (!end && words.substr(at).starts_with("...")) cut = 3;
        else if (!end && words.substr(at).starts_with("\u2026")) cut = 3;
        if (end || cut) {
            pieces.push_back(words.substr(from, at - from));
            if (end) break;
            at += cut;
            from = at;
            continue;
        }
        ++at;
    }
    for (std::string_view piece : pieces) {
        // A fourth dot, as in "....", stays at the head of the next piece and is trimmed away
        // here.
        const std::string wanted = normalize_for_match(trim_phrase_marks(piece));
        if (wanted.empty()) continue;
        // Pieces are looked up one by one, so they may come from different sources and in a
        // different order than quoted.
        const bool found = std::any_of(sources.begin(), sources.end(),
                                       [&](const std::string& s) { return s.find(wanted) != std::string::npos; });
        if (!found) return false;
    }
    return true;
}

} // namespace corvane::validation
