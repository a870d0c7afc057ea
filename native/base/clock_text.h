#pragma once
// Clock texts as the prompts write them and the checks read them back:
// "h:m" or "h:m:s" on the 12-hour dial.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::text {

// A whole decimal number with an optional sign; none for anything else or
// a value beyond the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view piece);

// The value clamped to the signed 64-bit range.
std::int64_t saturate(__int128 v);

// The pieces between colons, empty pieces kept.
std::vector<std::string_view> split_colons(std::string_view text);

// A clock text h:m[:s] read as seconds past midnight (or noon) on the
// 12-hour dial; none unless each piece is a whole decimal number.
std::optional<std::int64_t> is_clock_stamp(std::string_view text);

} // namespace corvane::text
