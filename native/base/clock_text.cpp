/*
 * Reads clock texts as seconds on a 12-hour dial. A text is split at its colons, the pieces are
 * parsed strictly, and the sum is built in 128 bits before it is clamped to 64. An hour, minute or
 * second that fails to parse makes the result none. The split pieces are views, so they last only
 * as long as the caller's text.
 */
#include "base/clock_text.h"

#include <charconv>
#include <limits>
#include <string>

namespace corvane::text {

std::optional<std::int64_t> parse_i64(std::string_view piece)
{
    std::string_view digits = piece;
    bool negative = false;
    // The sign comes off first because from_chars takes a leading minus but no plus; a second
    // sign, as in "+-5", then fails the digit check.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with the sign so that the most negative value fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t saturate(__int128 v)
{
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::vector<std::string_view> split_colons(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

std::optional<std::int64_t> is_clock_stamp(std::string_view text)
{
    std::vector<std::string_view> pieces = split_colons(text);
    if (pieces.size() < 2) return std::nullopt;
    auto h = parse_i64(pieces[0]);
    auto m = parse_i64(pieces[1]);
    auto s = pieces.size() >= 3 ? parse_i64(pieces[2]) : std::optional<std::int64_t>(0);
    if (!h || !m || !s) return std::nullopt;
    // The remainder keeps the hour's sign, so 12 is added to bring it into 0 to 11: -1 becomes 11,
    // and 12 becomes 0, so "12:05" gives 300.
    const __int128 hour = ((*h % 12) + 12) % 12;
    return saturate(hour * 3600 + __int128(*m) * 60 + *s);
}

} // namespace corvane::text
