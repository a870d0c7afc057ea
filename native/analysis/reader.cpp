#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "analysis/reader_impl.h"
#include "records/json_reason.h"

namespace corvane::analysis {

namespace {

// The number in plain decimal notation with the fewest digits that read
// back to it: never an exponent, no decimal point when it is whole.
std::string plain_decimal(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400]; // the longest fixed form of a double is a little over 300 characters
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

} // namespace

std::optional<std::string> finite_non_negative(std::string_view key, const double& value)
{
    // Negative zero is not below zero, so it passes and is kept as it is.
    if (std::isfinite(value) && !(value < 0)) return std::nullopt;
    return fmt::format("{} must be finite and non-negative, got {}", key, plain_decimal(value));
}

std::optional<std::string> share_of_time(std::string_view, const std::uint32_t& value)
{
    // The refusal names the share the way the page's analysis calls it.
    if (value <= 100) return std::nullopt;
    return fmt::format("time_pct must be 0..=100, got {}", value);
}

namespace detail {

std::string type_error(std::string_view found, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string value_error(std::string_view found, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) { return records::missing_field(key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string length_error(std::size_t count, std::string_view expected) { return records::invalid_length(count, expected); }

std::string not_utf8_error(std::string_view expected)
{
    return value_error("string that is not valid UTF-8", expected);
}

std::string too_deep_error(Kind kind)
{
    return value_error(fmt::format("{} nested more than {} levels deep", kind == Kind::Array ? "sequence" : "map",
                                   kMaxFreeNesting),
                       fmt::format("at most {} levels of nesting", kMaxFreeNesting));
}

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string length_expectation(std::string_view name, std::size_t fields)
{
    return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

bool tree_nests_deeper_than(const Json& value, std::size_t levels)
{
    // Level by level, so that no value's depth is a depth of calls here.
    if (!value.is_structured()) return false;
    // Most values (a grid row, a tag) hold only scalars.
    if (std::none_of(value.begin(), value.end(), [](const Json& child) { return child.is_structured(); }))
        return levels < 1;
    std::vector<const Json*> level{&value};
    std::vector<const Json*> below;
    for (std::size_t depth = 1;; ++depth) {
        if (depth > levels) return true;
        below.clear();
        for (const Json* v : level)
            for (const Json& child : *v)
                if (child.is_structured()) below.push_back(&child);
        if (below.empty()) return false;
        level.swap(below);
    }
}

// Recursion here is bounded: callers have refused anything nested more than
// kMaxFreeNesting levels.
Json tape_value_tree(const JsonTape& tape, std::uint32_t index)
{
    const JsonTape::Node& node = tape.node(index);
    switch (node.type) {
    case JsonTape::Type::Null: return nullptr;
    case JsonTape::Type::False: return false;
    case JsonTape::Type::True: return true;
    case JsonTape::Type::Integer:
        if (!node.flag) return node.data;
        return static_cast<std::int64_t>(0 - node.data);
    case JsonTape::Type::Float: return tape.floating(index);
    case JsonTape::Type::String: return std::string(tape.string(index));
    case JsonTape::Type::Array: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(static_cast<std::size_t>(node.data));
        for (std::uint32_t at = index + 1; at < node.size; at = tape.next(at)) items.push_back(tape_value_tree(tape, at));
        return out;
    }
    case JsonTape::Type::Object: {
        Json out = Json::object();
        // Of two members with one name the last is kept, as when the
        // dispatcher parses an argument.
        for (std::uint32_t at = index + 1; at < node.size; at = tape.next(at + 1))
            out[std::string(tape.string(at))] = tape_value_tree(tape, at + 1);
        return out;
    }
    }
    return nullptr;
}

std::string describe_tape_value(const JsonTape& tape, std::uint32_t index)
{
    switch (tape.node(index).type) {
    case JsonTape::Type::Array: return "sequence";
    case JsonTape::Type::Object: return "map";
    default: return commands::json_text::describe_found(tape_value_tree(tape, index));
    }
}

} // namespace detail
} // namespace corvane::analysis
