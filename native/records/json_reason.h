#pragma once
// The reasons a JSON value is refused, worded the way the front end has
// always seen them ("invalid type: integer `5`, expected a string"), so the
// record readers and the argument reader give callers one vocabulary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::records {

using Json = nlohmann::json;

// How a value is named in a refusal: "integer `5`", "floating point `2.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Json& value);

// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);

// "missing field `{key}`"
std::string missing_field(std::string_view key);

// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);

// "unknown field `{key}`, expected one of `a`, `b`" (with the short forms for
// one and two known names, and "there are no fields" for none).
std::string unknown_field(std::string_view key, const std::string_view* known, std::size_t count);

// The expectation texts of the value kinds the readers know.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectInteger = "i64";
inline constexpr std::string_view kExpectBoolean = "a boolean";

// A JSON number without fraction inside the signed 64-bit range, or the
// refusal text (invalid type for fractions and non-numbers, invalid value for
// integers beyond the range).
std::optional<std::int64_t> as_int64(const Json& value);
std::string int64_refusal(const Json& value);

} // namespace corvane::records
