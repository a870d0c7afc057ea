/*
 * Builds refusal texts for JSON that does not fit a record, and reads 64-bit integers through the
 * shared JSON reader so that its rules and wording apply.
 */
#include "records/json_reason.h"

#include <fmt/format.h>

namespace corvane::records {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_length(std::size_t length, std::string_view expected)
{
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_field(std::string_view key, const std::string_view* known, std::size_t count)
{
    // The counts 0 to 2 need their own sentence; from three names on the list reads "expected one
    // of `a`, `b`, `c`".
    if (count == 0) return fmt::format("unknown field `{}`, there are no fields", key);
    if (count == 1) return fmt::format("unknown field `{}`, expected `{}`", key, known[0]);
    if (count == 2) return fmt::format("unknown field `{}`, expected `{}` or `{}`", key, known[0], known[1]);
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) list += ", ";
        list += fmt::format("`{}`", known[i]);
    }
    return fmt::format("unknown field `{}`, expected one of {}", key, list);
}

std::optional<std::int64_t> as_int64(const Json& value)
{
    auto read = commands::JsonReader<std::int64_t>::read(value);
    if (!read) return std::nullopt;
    return *read;
}

std::string int64_refusal(const Json& value)
{
    // Repeats the read to get its error text; an empty string means the value was a valid integer.
    auto read = commands::JsonReader<std::int64_t>::read(value);
    return read ? std::string() : read.error();
}

} // namespace corvane::records
