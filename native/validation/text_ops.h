#pragma once
// The text and number operations every check shares: Unicode white space,
// full lower-casing, the normalization that makes a quote comparable with a
// recorded text, and the canonical text of a number by which numbers are
// compared (so 45, 45.0 and "45" are the same number, 33.3 and 33.33 not).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/validation_inputs.h"
#include "base/unicode_text.h"

namespace corvane::validation {

using NumberTexts = std::unordered_set<std::string>;

// The Unicode text helpers live in the base layer, where the prompts reach
// them too.
using corvane::text::CodePoint;
using corvane::text::decode_at;
using corvane::text::is_white_space;
using corvane::text::split_white_space;
using corvane::text::to_lower;
using corvane::text::trim;
using corvane::text::trim_end;
using corvane::text::trim_start;

// Entities decoded once, typographic dashes and quotes made plain, separators
// made spaces, lower-cased, white space collapsed to single spaces.
std::string normalize_for_match(std::string_view text);

// The canonical text of a number: a whole number below 10^15 in magnitude as
// its integer digits; any other value as the shortest decimal that reads back
// as the same double, without exponent.
std::string number_text(double x);

// A decimal floating-point number as a whole text: optional sign, digits with
// an optional point, optional exponent, or inf/infinity/nan in any case.
// Too large a value reads as infinity.
std::optional<double> parse_decimal(std::string_view text);

// Every number the text writes in digits (`\d+\.?\d*`, the digits of any
// script), in text order.
std::vector<double> extract_numbers(std::string_view text);
// Every number the text writes, in digits or in words (written_numbers.h),
// straight into a set of canonical texts.
void add_number_texts(std::string_view text, NumberTexts& into);

// The numbers a record states outside its entries: the elapsed seconds and
// the minutes they make (exact, floor, rounded, ceiling), the narrative
// counts, and the numbers written in the session notes and the date.
NumberTexts known_number_texts(const std::optional<double>& elapsed_sec,
                               const std::optional<analysis::NarrativeStatsForValidation>& stats,
                               const std::optional<std::string>& session_notes,
                               const std::optional<std::string>& observation_date);

// Whole seconds of a time: fraction dropped, negative and NaN as 0, values
// beyond the unsigned 64-bit range as its largest value.
std::uint64_t whole_seconds(double t);
// The same toward zero in the signed range (NaN as 0, saturating).
std::int64_t truncated_seconds(double t);

} // namespace corvane::validation
