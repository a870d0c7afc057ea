/*
 * Builds the sentence fragments that say why a JSON value could not be read as the wanted type.
 * Both failure texts take their wording of the found value from describe_found, which quotes
 * strings and spells out numbers but names arrays and objects by kind alone. The prefix stripper
 * serves readers that fall back on nlohmann's own exceptions.
 */
#include "commands/json_reader.h"

#include <cmath>

#include <fmt/format.h>

namespace corvane::commands {
namespace json_text {

std::string quote_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Unsigned, so that bytes from 0x80 up do not compare below 0x20 and pass through unchanged,
    // keeping UTF-8 text whole.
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
            else out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// Floating-point values are shown with a decimal point even when whole, so
// that "1.0" is not mistaken for the integer 1 in a failure text.
std::string float_text(double value)
{
    // Handled first, or the test for a point or exponent below would turn "nan" into "nan.0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::string describe_found(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Read as unsigned, since a value above the int64_t maximum would not survive the signed case.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
    }
    return "unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_found(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe_found(value), expected);
}

} // namespace json_text

namespace detail {

std::string strip_nlohmann_prefix(std::string_view what)
{
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // Copied out, as the view may point into an exception's own text.
    return std::string(what);
}

} // namespace detail
} // namespace corvane::commands
