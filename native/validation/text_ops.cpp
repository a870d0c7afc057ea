#include "validation/text_ops.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <unicode/ucasemap.h>

#include "validation/patterns.h"
#include "validation/written_numbers.h"

namespace corvane::validation {

CodePoint decode_at(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07, min = 0x10000;
    else return {0xFFFD, 1};
    if (at + n > s.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
    return {c, n};
}

bool is_white_space(char32_t c)
{
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s)
{
    std::size_t at = 0;
    while (at < s.size()) {
        CodePoint cp = decode_at(s, at);
        if (!is_white_space(cp.value)) break;
        at += cp.length;
    }
    return s.substr(at);
}

std::string_view trim_end(std::string_view s)
{
    // Walk forward, remembering where the last non-space character ends.
    std::size_t end = 0;
    for (std::size_t at = 0; at < s.size();) {
        CodePoint cp = decode_at(s, at);
        at += cp.length;
        if (!is_white_space(cp.value)) end = at;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s)
{
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < s.size();) {
        CodePoint cp = decode_at(s, at);
        if (is_white_space(cp.value)) {
            if (start != std::string_view::npos) pieces.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += cp.length;
    }
    if (start != std::string_view::npos) pieces.push_back(s.substr(start));
    return pieces;
}

namespace {

struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

const UCaseMap* root_case_map()
{
    static const std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) std::abort();
        return std::unique_ptr<UCaseMap, CaseMapDeleter>(made);
    }();
    return map.get();
}

} // namespace

std::string to_lower(std::string_view s)
{
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out(s);
    if (ascii) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Lower-casing can lengthen a text (a dotted capital I takes three bytes).
    out.resize(s.size() * 3 / 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                         static_cast<int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

namespace {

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
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

std::string number_text(double x)
{
    if (!std::isnan(x) && x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<std::int64_t>(x));
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    if (ec != std::errc{}) return std::to_string(x);
    return std::string(buffer, end);
}

std::optional<double> parse_decimal(std::string_view text)
{
    std::string_view body = text;
    bool negative = false;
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
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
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
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        const std::size_t e = lower.find('e');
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
    if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

std::int64_t truncated_seconds(double t)
{
    if (std::isnan(t)) return 0;
    if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (t < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

} // namespace corvane::validation
