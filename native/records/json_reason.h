#pragma once
// The refusals of the record readers, worded like every other JSON refusal
// the front end sees (commands/json_reader.h names found values the same way):
// "missing field `x`", "invalid length N, expected ...", "unknown field ...".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json_reader.h"

namespace corvane::records {

using Json = nlohmann::json;
using commands::json_text::describe_found;
using commands::json_text::invalid_type;

// "missing field `{key}`"
std::string missing_field(std::string_view key);

// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);

// "unknown field `{key}`, expected one of `a`, `b`" (with the short forms for
// one and two known names, and "there are no fields" for none).
std::string unknown_field(std::string_view key, const std::string_view* known, std::size_t count);

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectInteger = "i64";
inline constexpr std::string_view kExpectFloat = "f64";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";

// A JSON number without fraction inside the signed 64-bit range, or the
// refusal text (invalid type for fractions and non-numbers, invalid value for
// integers beyond the range).
std::optional<std::int64_t> as_int64(const Json& value);
std::string int64_refusal(const Json& value);

} // namespace corvane::records
