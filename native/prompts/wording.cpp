/*
 * Turns values and record fields into the short texts that prompts are assembled from, and packs
 * finished prompts into role and content messages. Doubles pass through one saturating conversion
 * before they are printed as whole numbers. Label text has its separators mapped, its white space
 * collapsed and its markup escaped, in that order, and the ABC line is joined from pieces cleaned
 * this way. No state is kept between calls; the helpers share only constants.
 */
#include "prompts/wording.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/unicode_text.h"

namespace corvane::prompts {

PromptMessages system_and_user(std::string system, std::string user)
{
    PromptMessages messages;
    messages.push_back({"system", std::move(system)});
    messages.push_back({"user", std::move(user)});
    return messages;
}

commands::JsonText serialize_prompt_messages(const PromptMessages& messages)
{
    commands::JsonWriter out;
    std::size_t bytes = 2;
    // The 32 covers the fixed JSON around one message: with the role "system" that is 30 bytes
    // plus a comma. Escapes in the content can still grow the text past this estimate.
    for (const auto& m : messages) bytes += m.content.size() + 32;
    out.reserve(bytes);
    out.begin_array();
    for (const auto& m : messages) {
        out.begin_object();
        out.key("role");
        out.string(m.role);
        out.key("content");
        out.string(m.content);
        out.end_object();
    }
    out.end_array();
    return std::move(out).finish();
}

namespace {

template <class I>
I saturate(double value)
{
    // NaN would fail both comparisons below and reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // The 64-bit maximum has no exact double and rounds up to the next power of two, so the test
    // must be >= to keep that value away from the cast.
    if (value >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    if (value <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    return static_cast<I>(value);
}

} // namespace

std::int64_t round_half_away(double value) { return saturate<std::int64_t>(std::round(value)); }
std::uint64_t round_half_away_unsigned(double value) { return saturate<std::uint64_t>(std::round(value)); }
std::int64_t truncate_toward_zero(double value) { return saturate<std::int64_t>(std::trunc(value)); }
std::uint64_t truncate_toward_zero_unsigned(double value) { return saturate<std::uint64_t>(std::trunc(value)); }
std::int64_t round_half_up(double value) { return truncate_toward_zero(value + 0.5); }
// nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives 4.
std::int64_t round_half_even(double value) { return saturate<std::int64_t>(std::nearbyint(value)); }

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    // Division truncates toward zero, so an inexact quotient of operands with different signs is
    // one too high: -7 / 2 gives -3 and is lowered to -4. The divisor must not be 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The result takes the sign of the divisor, so -7 modulo 60 is 53, not -7.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

std::string plain_number(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation can need 309 digits before the point, or more than 320 places after it for
    // the tiniest values; 400 holds either with its sign.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

std::string one_decimal(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    // 0.25 is an exact tie and gives 0.2; 0.35 is stored slightly below its decimal value and
    // gives 0.3.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

void append_escaped(std::string& out, std::string_view text)
{
    // Start of the run not yet copied; plain bytes are appended in whole runs, only when an entity
    // interrupts them or the text ends.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        // This continues the for loop, so an ordinary byte stays in the pending run. Multi-byte
        // UTF-8 characters take this way and stay intact.
        default: continue;
        }
        out.append(text, from, i - from);
        out.append(entity);
        from = i + 1;
    }
    out.append(text, from);
}

std::string escape_xml_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    append_escaped(out, text);
    return out;
}

std::string_view trim_unicode(std::string_view text) { return text::trim(text); }

namespace {

// Splits on white space and joins the pieces with single spaces; `mapped`
// has already had its separators turned into spaces.
std::string collapse_white_space(std::string_view mapped)
{
    std::string out;
    out.reserve(mapped.size());
    for (auto word : text::split_white_space(mapped)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

constexpr std::string_view kArrow = "\u2192";
constexpr std::string_view kEmDash = "\u2014";

// U+001C to U+001F, "|" and the arrow become a space; the em dash becomes
// `dash` (empty: kept); a quotation mark becomes `quote` (0: kept).
std::string map_separators(std::string_view text, bool dash_to_hyphen, bool quote_to_apostrophe)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 0x1C && c <= 0x1F) || c == '|') {
            out.push_back(' ');
        } else if (c == '"' && quote_to_apostrophe) {
            out.push_back('\'');
        } else if (text.substr(i, 3) == kArrow) {
            out.push_back(' ');
            // The arrow is three bytes long; the loop's own increment skips the third.
            i += 2;
        } else if (dash_to_hyphen && text.substr(i, 3) == kEmDash) {
            out.push_back('-');
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

} // namespace

std::string normalize_label_text(std::string_view text)
{
    // Mapping has to come before collapsing: "x | y" first becomes x and y with three spaces
    // between them, then "x y". Escaping last leaves the inserted entities untouched by the other
    // steps.
    return escape_xml_text(collapse_white_space(map_separators(text, true, false)));
}

std::string format_percent(double percent)
{
    // Such a share would round to 0 and read as none at all; a true 0 still prints "0", and 0.5
    // rounds to 1.
    if (percent > 0 && percent < 0.5) return "under 1";
    return std::to_string(round_half_away(percent));
}

std::string format_student_name(std::string_view name, const std::optional<std::string>& pronouns)
{
    std::string out = escape_xml_text(name);
    if (!pronouns) return out;
    std::string_view p = *pronouns;
    auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!p.empty() && ascii_space(p.front())) p.remove_prefix(1);
    while (!p.empty() && ascii_space(p.back())) p.remove_suffix(1);
    // Pronouns made only of ASCII white space count as absent, so no empty brackets appear.
    if (p.empty()) return out;
    out += " (";
    append_escaped(out, p);
    out += ')';
    return out;
}

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace

ClockTime format_clock_time(std::int64_t base, std::int64_t offset, bool omit_seconds)
{
    const std::int64_t t = saturating_add(base, offset);
    // Floor arithmetic keeps times before zero on the clock: t = -60 gives s = 0, m = -1 and d =
    // 1439, which is 11:59 PM. For t = 47105, s = 5 and m = 785, giving 1:05:05 PM.
    const std::int64_t s = floor_mod(t, 60);
    const std::int64_t m = floor_div(t - s, 60);
    const std::int64_t d = floor_mod(m, 1440);
    const std::int64_t h24 = d / 60, mm = d % 60;
    std::int64_t h12 = h24 % 12;
    // Both midnight and noon leave 0 here and are shown as 12.
    if (h12 == 0) h12 = 12;
    ClockTime clock;
    clock.text = omit_seconds || s == 0 ? fmt::format("{}:{:02}", h12, mm) : fmt::format("{}:{:02}:{:02}", h12, mm, s);
    clock.meridiem = d < 720 ? "AM" : "PM";
    return clock;
}

std::string format_time_range(std::int64_t base, std::int64_t start, std::int64_t end, bool omit_seconds)
{
    const ClockTime a = format_clock_time(base, start, omit_seconds);
    const ClockTime b = format_clock_time(base, end, omit_seconds);
    if (a.meridiem != b.meridiem) return fmt::format("({} {} to {} {})", a.text, a.meridiem, b.text, b.meridiem);
    return fmt::format("({} to {} {})", a.text, b.text, b.meridiem);
}

std::string entry_time_piece(const std::optional<double>& elapsed, const std::optional<double>& wall_sec)
{
    if (!elapsed) return {};
    // The wall value wins when present, but only an entry with an elapsed value gets this far.
    // Minutes are not split into hours: 3725.9 is cut to 3725 and prints as [62:05].
    std::int64_t t = truncate_toward_zero(wall_sec ? *wall_sec : *elapsed);
    if (t < 0) t = 0;
    return fmt::format("[{}:{:02}] ", t / 60, t % 60);
}

std::optional<std::string> format_abc_side(std::string_view label, const std::optional<analysis::AbcTag>& side)
{
    if (!side) return std::nullopt;
    std::string tags;
    if (side->tags) {
        for (const auto& tag : *side->tags) {
            std::string cleaned = normalize_label_text(tag);
            // A tag holding only separators, such as "|", cleans to nothing; skipping it avoids a
            // stray comma.
            if (is_blank(cleaned)) continue;
            if (!tags.empty()) tags += ", ";
            tags += cleaned;
        }
    }
    std::string text;
    // The text is put inside quotation marks below, so its own are turned into apostrophes first,
    // which the escaping then writes as entities. Em dashes are kept, unlike in tags.
    if (side->text) text = escape_xml_text(collapse_white_space(map_separators(*side->text, false, true)));
    // Returning nothing lets the caller drop the whole side, label included.
    if (tags.empty() && text.empty()) return std::nullopt;
    std::string out = fmt::format("{}: ", label);
    if (!tags.empty()) out += tags;
    if (!tags.empty() && !text.empty()) out += ' ';
    if (!text.empty()) out += fmt::format("(\"{}\")", text);
    return out;
}

namespace {

struct ActivityLabel {
    std::string_view id, label;
};
constexpr ActivityLabel kActivityLabels[] = {
    {"large-group", "Large group instruction"}, {"small-group", "Small group work"}, {"independent", "Independent work"},
    {"free-choice", "Free choice"},             {"unstructured", "Unstructured time"}, {"transition", "Transition"},
    {"circle-time", "Circle time"},             {"centers", "Centers"},               {"free-play", "Free play"},
    {"meal-snack", "Meal or snack"},
};

// Picks the first source that yields a name: the entry's own text, the full name in the given set,
// the built-in table, then the id itself. A blank id yields nothing, even when the entry has its
// own text.
std::optional<std::string> activity_label(const analysis::AbcEntry& entry,
                                          const std::optional<std::vector<analysis::ActivitySetEntry>>& set)
{
    if (!entry.activity) return std::nullopt;
    const std::string_view t = trim_unicode(*entry.activity);
    if (t.empty()) return std::nullopt;
    if (entry.activity_text) {
        const std::string_view text = trim_unicode(*entry.activity_text);
        if (!text.empty()) return std::string(text);
    }
    if (t == "other") return std::nullopt;
    if (set) {
        for (const auto& option : *set) {
            if (option.id != t) continue;
            if (option.full) {
                const std::string_view full = trim_unicode(*option.full);
                if (!full.empty()) return std::string(full);
            }
            // Only the first option with this id counts; without a usable full name the search
            // goes on in the built-in table.
            break;
        }
    }
    for (const auto& row : kActivityLabels)
        if (row.id == t) return std::string(row.label);
    // An id found nowhere is still shown, with hyphens as spaces: "quiet-reading" becomes "quiet
    // reading".
    std::string spaced(t);
    for (char& c : spaced)
        if (c == '-') c = ' ';
    return spaced;
}

} // namespace

std::string format_abc_entry_line(const analysis::AbcEntry& entry,
                                  const std::optional<std::vector<analysis::ActivitySetEntry>>& activity_set)
{
    std::string out = entry_time_piece(entry.elapsed, entry.wall_sec);
    if (auto label = activity_label(entry, activity_set)) out += fmt::format("[{}] ", normalize_label_text(*label));
    const auto& names = entry.behaviors;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with "and", the earlier ones with commas: "a and b", or "a, b
        // and c".
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += normalize_label_text(names[i]);
    }
    if (entry.behavior_description) {
        const std::string_view d = trim_unicode(*entry.behavior_description);
        if (!d.empty()) out += fmt::format(" ({})", normalize_label_text(d));
    }
    const auto a = format_abc_side("A", entry.antecedent);
    const auto c = format_abc_side("C", entry.consequence);
    if (a || c) {
        out += " \u2014 ";
        if (a) out += *a;
        // The arrow appears only between two present sides; a single side follows the dash
        // directly.
        if (a && c) out += " \u2192 ";
        if (c) out += *c;
    }
    return out;
}

std::string format_minutes_seconds(std::int64_t seconds)
{
    if (seconds % 60 != 0) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
    return fmt::format("{} min", seconds / 60);
}

std::string format_seconds_span(std::int64_t seconds)
{
    // 45 gives "45s", while 90 gives "90s (1 min 30 s)".
    if (seconds < 60) return fmt::format("{}s", seconds);
    return fmt::format("{}s ({})", seconds, format_minutes_seconds(seconds));
}

std::string quoted_text(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes above 0x7F would be negative and pass the control test
        // below; the unsigned copy prevents that.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The doubled braces print literal ones, so byte 0x1B becomes a backslash followed by
            // u{1b}.
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(ch);
        }
    }
    out += '"';
    return out;
}

} // namespace corvane::prompts
