#pragma once
// The JSON form of a command's result or error, in one place:
// nothing and an absent optional become null, a text becomes a JSON string,
// a record becomes its object (through its nlohmann `to_json`), and a
// std::variant becomes the form of the alternative it holds.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvane::commands {

using Json = nlohmann::json;

template <class T>
Json to_reply_json(T&& value);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

} // namespace detail

template <class T>
Json to_reply_json(T&& value)
{
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, Json>) {
        return std::forward<T>(value);
    } else if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, std::nullptr_t>) {
        return nullptr;
    } else if constexpr (detail::is_optional<V>::value) {
        if (!value) return nullptr;
        return to_reply_json(*std::forward<T>(value));
    } else if constexpr (detail::is_variant<V>::value) {
        return std::visit([](auto&& alternative) { return to_reply_json(std::forward<decltype(alternative)>(alternative)); },
                          std::forward<T>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return Json(std::string(std::string_view(value)));
    } else {
        return Json(std::forward<T>(value));
    }
}

} // namespace corvane::commands
