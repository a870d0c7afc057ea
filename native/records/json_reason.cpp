#include "records/json_reason.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace corvane::records {

namespace {

// A floating-point number the way the refusals have always printed it: the
// shortest text that reads back to the same value, never in exponent form,
// with ".0" added when it would otherwise look like an integer.
std::string float_text(double value)
{
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// A text quoted with the escapes of a debug print: quote, backslash and the
// usual control characters escaped, other control characters as \u{..}.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string describe_unexpected(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_length(std::size_t length, std::string_view expected)
{
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_field(std::string_view key, const std::string_view* known, std::size_t count)
{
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
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::string int64_refusal(const Json& value)
{
    // An integer beyond the range is a value out of range, not a wrong type.
    if (value.is_number_unsigned())
        return fmt::format("invalid value: {}, expected {}", describe_unexpected(value), kExpectInteger);
    return invalid_type(value, kExpectInteger);
}

} // namespace corvane::records
