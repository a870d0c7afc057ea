#pragma once
// Reading typed values out of JSON with the failure texts the front end sees.
// The texts name what was found and what was expected, in one sentence
// fragment, e.g. `invalid type: string "x", expected a boolean`; the argument
// reader wraps them into the "invalid args" error of a command.
//
// Supported out of the box: bool, the integer and floating-point types,
// std::string, Json (any value), std::optional<T> (null reads as empty),
// std::vector<T> and std::map<std::string, T>. A record type plugs in by
// declaring, next to the type,
//     std::expected<T, std::string> read_json(const Json&, std::type_identity<T>);
// (found by argument-dependent lookup). Types that only have an nlohmann
// `from_json` are read through it as a last resort.
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::commands {

using Json = nlohmann::json;

namespace json_text {

// How a found value is named in a failure: "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_found(const Json& value);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);
// "invalid value: {found}, expected {expected}" (right type, out of range)
std::string invalid_value(const Json& value, std::string_view expected);
// A string quoted and escaped the way failure texts show it.
std::string quote_text(std::string_view text);

} // namespace json_text

template <class T>
struct JsonReader;

template <class T>
std::expected<T, std::string> read_json_value(const Json& value)
{
    return JsonReader<T>::read(value);
}

namespace detail {

template <class T>
constexpr std::string_view integer_name()
{
    constexpr bool is_signed = std::is_signed_v<T>;
    constexpr auto bits = sizeof(T) * 8;
    if constexpr (is_signed) {
        if constexpr (bits == 8) return "i8";
        else if constexpr (bits == 16) return "i16";
        else if constexpr (bits == 32) return "i32";
        else return "i64";
    } else {
        if constexpr (bits == 8) return "u8";
        else if constexpr (bits == 16) return "u16";
        else if constexpr (bits == 32) return "u32";
        else return "u64";
    }
}

template <class T>
concept HasReadJson = requires(const Json& value) {
    { read_json(value, std::type_identity<T>{}) } -> std::same_as<std::expected<T, std::string>>;
};

// nlohmann's exception texts start with "[json.exception.type_error.302] ";
// the front end gets only the sentence after it.
std::string strip_nlohmann_prefix(std::string_view what);

} // namespace detail

template <>
struct JsonReader<bool> {
    static std::expected<bool, std::string> read(const Json& value)
    {
        if (value.is_boolean()) return value.get<bool>();
        return std::unexpected(json_text::invalid_type(value, "a boolean"));
    }
};

template <>
struct JsonReader<std::string> {
    static std::expected<std::string, std::string> read(const Json& value)
    {
        if (value.is_string()) return value.get_ref<const std::string&>();
        return std::unexpected(json_text::invalid_type(value, "a string"));
    }
};

template <>
struct JsonReader<Json> {
    static std::expected<Json, std::string> read(const Json& value) { return value; }
};

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct JsonReader<T> {
    static std::expected<T, std::string> read(const Json& value)
    {
        constexpr auto name = detail::integer_name<T>();
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
            return std::unexpected(json_text::invalid_value(value, name));
        }
        if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            if (std::in_range<T>(v)) return static_cast<T>(v);
            return std::unexpected(json_text::invalid_value(value, name));
        }
        return std::unexpected(json_text::invalid_type(value, name));
    }
};

template <std::floating_point T>
struct JsonReader<T> {
    static std::expected<T, std::string> read(const Json& value)
    {
        if (value.is_number()) return static_cast<T>(value.get<double>());
        return std::unexpected(json_text::invalid_type(value, sizeof(T) == 4 ? "f32" : "f64"));
    }
};

template <class T>
struct JsonReader<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const Json& value)
    {
        if (value.is_null()) return std::optional<T>{};
        auto inner = JsonReader<T>::read(value);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct JsonReader<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> read(const Json& value)
    {
        if (!value.is_array()) return std::unexpected(json_text::invalid_type(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& item : value) {
            auto element = JsonReader<T>::read(item);
            if (!element) return std::unexpected(std::move(element.error()));
            out.push_back(std::move(*element));
        }
        return out;
    }
};

template <class T>
struct JsonReader<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, std::string> read(const Json& value)
    {
        if (!value.is_object()) return std::unexpected(json_text::invalid_type(value, "a map"));
        std::map<std::string, T> out;
        for (const auto& [key, item] : value.items()) {
            auto element = JsonReader<T>::read(item);
            if (!element) return std::unexpected(std::move(element.error()));
            out.emplace(key, std::move(*element));
        }
        return out;
    }
};

// Records: their own reader when they declare one, else nlohmann's from_json.
template <class T>
struct JsonReader {
    static std::expected<T, std::string> read(const Json& value)
    {
        if constexpr (detail::HasReadJson<T>) {
            return read_json(value, std::type_identity<T>{});
        } else {
            try {
                return value.get<T>();
            } catch (const nlohmann::json::exception& error) {
                return std::unexpected(detail::strip_nlohmann_prefix(error.what()));
            }
        }
    }
};

} // namespace corvane::commands
