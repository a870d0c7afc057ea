#pragma once
// The chat messages every prompt builder answers, and the wording rules all
// builders share: escaping, label cleaning, percentages, names, clock times,
// ABC lines, seconds, and the number rules (one helper per rounding rule).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/observation_records.h"
#include "commands/json_writer.h"

namespace corvane::prompts {

struct PromptMessage {
    std::string role; // "system" or "user"
    std::string content;
};
using PromptMessages = std::vector<PromptMessage>;

PromptMessages system_and_user(std::string system, std::string user);

// An optional text that is there and not empty.
inline bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// [{"role":…,"content":…},…], compact.
commands::JsonText serialize_prompt_messages(const PromptMessages& messages);

// Number rules. Conversions saturate and a value that is not a number is 0.
std::int64_t round_half_away(double value);   // counts, means, shares
std::uint64_t round_half_away_unsigned(double value);
std::int64_t truncate_toward_zero(double value); // totals, time stamps
std::uint64_t truncate_toward_zero_unsigned(double value);
std::int64_t round_half_up(double value);        // 0.5 added, then truncated
std::int64_t round_half_even(double value);      // exact halves to the even neighbour
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);
// Shortest decimal that reads back to the value, never an exponent.
std::string plain_number(double value);
// Exactly one decimal, from the exact binary value with ties to even.
std::string one_decimal(double value);

std::string escape_xml_text(std::string_view text);
void append_escaped(std::string& out, std::string_view text);
// Trimmed of Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);
std::string normalize_label_text(std::string_view text);
std::string format_percent(double percent);
std::string format_student_name(std::string_view name, const std::optional<std::string>& pronouns);

struct ClockTime {
    std::string text;
    std::string_view meridiem; // "AM" or "PM"
};
ClockTime format_clock_time(std::int64_t base, std::int64_t offset, bool omit_seconds);
// "(9:05 to 9:40 AM)", or "(11:50 AM to 12:10 PM)" when the meridiems differ.
std::string format_time_range(std::int64_t base, std::int64_t start, std::int64_t end, bool omit_seconds);

// "[m:ss] " from `wallSec` (else `elapsed`) when `elapsed` is given; empty otherwise.
std::string entry_time_piece(const std::optional<double>& elapsed, const std::optional<double>& wall_sec);
std::optional<std::string> format_abc_side(std::string_view label, const std::optional<analysis::AbcTag>& side);
std::string format_abc_entry_line(const analysis::AbcEntry& entry,
                                  const std::optional<std::vector<analysis::ActivitySetEntry>>& activity_set);
std::string format_minutes_seconds(std::int64_t seconds);
std::string format_seconds_span(std::int64_t seconds);

// The value as the quoted form of a text: inside quotation marks, with
// quotation marks, backslashes and control characters escaped.
std::string quoted_text(std::string_view text);

} // namespace corvane::prompts
