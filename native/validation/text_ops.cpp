/*
 * Brings texts and numbers into one comparable form, so that the checks can compare plain strings.
 * Quotes are decoded, simplified, lower-cased and respaced in that order, each step working on the
 * result of the one before. Numbers go from digits to a double through `parse_decimal` and back to
 * a canonical text through `number_text`; the texts of a record's figures gather in a set where
 * equal values fall together. The conversions to whole seconds stand apart and clamp where a plain
 * cast would be undefined.
 */
#include "validation/text_ops.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "validation/patterns.h"
#include "validation/written_numbers.h"

namespace corvane::validation {

namespace {

// Works in one pass from left to right, and what it inserts is not searched again. `from` must not
// be empty, since the search position moves on by its length.
void replace_every(std::string& s, std::string_view from, std::string_view to)
{
    if (s.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(s, at, hit - at);
        out.append(to);
    }
    out.append(s, at);
    s = std::move(out);
}

} // namespace

std::string normalize_for_match(std::string_view text)
{
    std::string s(text);
    // Entities, the ampersand last so that what it produces is not decoded again.
    if (s.find('&') != std::string::npos) {
        // The order of these calls matters: "&amp;lt;" has no "&lt;" in it yet, and becomes that
        // text only in the last call, when nothing decodes it further. A decoded double quote is
        // still to pass through the switch below, which makes it an apostrophe.
        replace_every(s, "&lt;", "<");
        replace_every(s, "&gt;", ">");
        replace_every(s, "&quot;", "\"");
        replace_every(s, "&#34;", "\"");
        replace_every(s, "&apos;", "'");
        replace_every(s, "&#39;", "'");
        replace_every(s, "&amp;", "&");
    }
    // Typographic marks made plain, separators made spaces, double quotes
    // made apostrophes.
    std::string plain;
    plain.reserve(s.size());
    for (std::size_t at = 0; at < s.size();) {
        // Steps by whole code points, so a multi-byte character is matched or copied in one piece.
        CodePoint cp = decode_at(s, at);
        switch (cp.value) {
        case 0x2013:
        case 0x2014: plain.push_back('-'); break;
        case 0x2018:
        case 0x2019:
        case 0x201C:
        case 0x201D:
        case '"': plain.push_back('\''); break;
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case '|':
        case 0x2192: plain.push_back(' '); break;
        default: plain.append(s, at, cp.length);
        }
        at += cp.length;
    }
    std::string lower = to_lower(plain);
    std::string out;
    out.reserve(lower.size());
    for (std::string_view piece : split_white_space(lower)) {
        // A space goes in only between two pieces, so the result has none at either end, and a
        // text of white space alone gives an empty one.
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

std::string number_text(double x)
{
    // The bound keeps the cast within the 64-bit range; infinity fails it and is handled below.
    // Negative zero passes and comes out as "0".
    if (!std::isnan(x) && x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<std::int64_t>(x));
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // Without an exponent a double can need more than 300 characters, so the buffer is far larger
    // than usual numbers ask for.
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    if (ec != std::errc{}) return std::to_string(x);
    return std::string(buffer, end);
}

std::optional<double> parse_decimal(std::string_view text)
{
    std::string_view body = text;
    bool negative = false;
    // The sign is taken off by hand because `std::from_chars` refuses a leading plus. It would
    // accept a minus, though, so a second sign is turned away below and "+-5" gives no value.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
    // Named values, in any letter case.
    std::string lower;
    for (char c : body) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    // Digits, an optional point, digits (at least one digit on one side),
    // then an optional exponent; nothing else.
    std::size_t i = 0;
    // Counts digits on both sides of the point: "45." and ".5" pass, a lone "." does not.
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    // Remembers whether any digit before the exponent is other than zero, so that a zero stays
    // zero whatever its exponent.
    bool mantissa_nonzero = body.substr(0, i).find_first_not_of('0') != std::string_view::npos;
    if (i < body.size() && body[i] == '.') {
        ++i;
        std::size_t from = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
        mantissa_nonzero = mantissa_nonzero || body.substr(from, i - from).find_first_not_of('0') != std::string_view::npos;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        // An "e" without digits after it makes the whole text no number, where `std::from_chars`
        // would read the part before it.
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        const std::size_t e = lower.find('e');
        // An out-of-range result does not say in which direction, so the exponent's sign is looked
        // up: "1e-999" becomes 0 and "1e999" infinity.
        const bool tiny = e != std::string::npos && lower.find('-', e) != std::string::npos;
        value = (!mantissa_nonzero || tiny) ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc{} || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {

// A `\d+\.?\d*` match read as a number, in whatever script its digits are.
std::optional<double> read_number_match(std::string_view match) { return parse_decimal(ascii_digits(match)); }

} // namespace

std::vector<double> extract_numbers(std::string_view text)
{
    std::vector<double> numbers;
    number_re().for_each(text, [&](const Match& m) {
        // A match that does not parse is passed over, so the list may be shorter than the number
        // of matches.
        if (auto value = read_number_match(text.substr(m.start, m.end - m.start))) numbers.push_back(*value);
    });
    return numbers;
}

void add_number_texts(std::string_view text, NumberTexts& into) { add_written_number_texts(text, into); }

NumberTexts known_number_texts(const std::optional<double>& elapsed_sec,
                               const std::optional<analysis::NarrativeStatsForValidation>& stats,
                               const std::optional<std::string>& session_notes,
                               const std::optional<std::string>& observation_date)
{
    NumberTexts known;
    if (elapsed_sec) {
        const double s = *elapsed_sec;
        const double m = s / 60;
        known.insert(number_text(s));
        known.insert(number_text(m));
        known.insert(number_text(std::floor(m)));
        // `std::round` takes halves away from zero, so 20.5 minutes give 21.
        known.insert(number_text(std::round(m)));
        known.insert(number_text(std::ceil(m)));
    }
    if (stats) {
        if (stats->total_entries) known.insert(number_text(*stats->total_entries));
        if (stats->tag_counts)
            for (const auto& [tag, count] : *stats->tag_counts) known.insert(number_text(count));
    }
    if (session_notes) add_number_texts(*session_notes, known);
    if (observation_date) add_number_texts(*observation_date, known);
    return known;
}

std::uint64_t whole_seconds(double t)
{
    if (std::isnan(t) || t <= 0) return 0;
    // The bound is 2^64, which a double holds exactly, while the largest 64-bit integer is not a
    // double. Values from there on must be caught before the cast, whose result would be
    // undefined.
    if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

std::int64_t truncated_seconds(double t)
{
    if (std::isnan(t)) return 0;
    if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // -2^63 is itself a valid result, so only values below it are clamped, whereas 2^63 on the
    // upper side is already too large.
    if (t < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

} // namespace corvane::validation
