#pragma once
// Typed records of the companion's JSON, read leniently and written sparingly.
//
// A document is first read whole by the strict reader (syntax, nesting, UTF-8),
// which also marks where every member's value lies in the text. Records are
// then taken from those marked pieces, member by member, in order:
//   - a listed key given twice in one object fails ("duplicate field `k`");
//   - an unlisted key is skipped, whatever its value;
//   - a required key that is missing fails ("missing field `k`"), naming the
//     first missing key in the record's key order;
//   - an optional key that is missing or null reads as absent; a defaulted key
//     that is missing reads as its default, while null is refused;
//   - integers keep to their exact range, nothing converts between JSON types.
// A record may also come as an array of its values in key order.
//
// Writing is compact (no spaces or line breaks), keys in record order; an
// optional value is written only when present, a defaulted one only when it
// differs from its default (a true boolean, a non-empty list).
//
// A record type lists its keys:
//   static constexpr std::string_view record_name = "Button";
//   static constexpr auto keys() { return std::tuple{required_key("id", &Button::id), ...}; }
// A type with a shape of its own (a flattened, tagged object) instead declares
//   static std::expected<T, std::string> read_wire(const WireDocument&, std::string_view value);
//   static void write_wire(std::string& out, const T&);
// An enumeration of names declares a WireEnum<E> with its names.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/json_reader.h"

namespace corvane::ble_protocol {

enum class Presence { Required, Optional, Defaulted };

template <class Owner, class Member>
struct RecordKey {
    std::string_view key;
    Member Owner::* member;
    Presence presence;
};
template <class Owner, class Member>
constexpr RecordKey<Owner, Member> required_key(std::string_view key, Member Owner::* member)
{
    return {key, member, Presence::Required};
}
template <class Owner, class Member>
constexpr RecordKey<Owner, std::optional<Member>> optional_key(std::string_view key, std::optional<Member> Owner::* member)
{
    return {key, member, Presence::Optional};
}
template <class Owner, class Member>
constexpr RecordKey<Owner, Member> defaulted_key(std::string_view key, Member Owner::* member)
{
    return {key, member, Presence::Defaulted};
}

// The names of an enumeration: `names` in enumeration order (what is
// written), `accepted` what is read (the names and any second names), and
// whether its position in `names` is read in place of a name.
template <class E>
struct WireEnum {};

// The whole text of a document, which every piece being read lies in.
class WireDocument {
public:
    explicit WireDocument(std::string_view text) : text_(text) {}
    // "{description} at line {} column {}" at the end of `piece`.
    std::string at_end_of(std::string_view piece, std::string_view description) const;

private:
    std::string_view text_;
};

struct WireMember {
    std::string key;
    std::string_view value; // its text, inside the document
};

// The members of an object and the items of an array, from a piece the
// strict reader has already accepted.
std::vector<WireMember> wire_members(std::string_view object);
std::vector<std::string_view> wire_items(std::string_view array);
// The value of a piece as a tree.
nlohmann::json wire_tree(std::string_view piece);
// Reads a document: one value with nothing but white space around it. The
// result is the piece that holds the value.
std::expected<std::string_view, std::string> wire_document_value(std::string_view text);
// The one member named `key` (the tag that chooses a record's shape): a
// missing tag fails at the end of `object`, a second one where it stands.
std::expected<const WireMember*, std::string> wire_tag_member(const WireDocument& document,
                                                             std::span<const WireMember> members,
                                                             std::string_view object, std::string_view key);
// A JSON string with standard escaping, other characters as UTF-8.
void write_wire_string(std::string& out, std::string_view text);
// A double in its shortest exact form; null when not finite.
void write_wire_double(std::string& out, double value);
// The names as a reader's expectation: "`a` or `b`", or "one of `a`, `b`, `c`".
std::string wire_expected_names(std::span<const std::string_view> names);

namespace wire_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

template <class T>
concept Record = requires { T::keys(); T::record_name; };
template <class T>
concept OwnShape = requires(std::string& out, const T& value, const WireDocument& document, std::string_view piece) {
    { T::read_wire(document, piece) } -> std::same_as<std::expected<T, std::string>>;
    T::write_wire(out, value);
};
template <class T>
concept NamedEnum = requires { WireEnum<T>::names; WireEnum<T>::accepted; };

template <class E>
std::expected<E, std::string> read_enum(const nlohmann::json& value)
{
    using Names = WireEnum<E>;
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        for (const auto& [accepted, which] : Names::accepted)
            if (accepted == name) return which;
        std::vector<std::string_view> listed;
        for (const auto& [accepted, which] : Names::accepted) listed.push_back(accepted);
        return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, wire_expected_names(listed)));
    }
    constexpr std::size_t count = std::size(Names::names);
    if (Names::by_index && value.is_number_integer()) {
        const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
        if (!negative && value.get<std::uint64_t>() < count) return static_cast<E>(value.get<std::uint64_t>());
        return std::unexpected(corvane::commands::json_text::invalid_value(
            value, fmt::format("variant index 0 <= i < {}", count)));
    }
    return std::unexpected(corvane::commands::json_text::invalid_type(value, fmt::format("enum {}", Names::type)));
}

} // namespace wire_detail

template <class T>
std::expected<T, std::string> read_wire(const WireDocument& document, std::string_view piece);

// Fills a record from its members; `object` is the piece of the whole object
// (missing keys are reported at its end).
template <class T>
std::expected<void, std::string> read_record_members(const WireDocument& document, std::span<const WireMember> members,
                                                     std::string_view object, T& out)
{
    constexpr auto keys = T::keys();
    constexpr std::size_t count = std::tuple_size_v<decltype(keys)>;
    std::array<bool, count> seen{};
    for (const auto& member : members) {
        std::expected<void, std::string> result;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((member.key == std::get<I>(keys).key
                        ? ([&] {
                               const auto& k = std::get<I>(keys);
                               if (seen[I]) {
                                   result = std::unexpected(
                                       document.at_end_of(member.value, fmt::format("duplicate field `{}`", k.key)));
                                   return;
                               }
                               seen[I] = true;
                               using Member = std::remove_cvref_t<decltype(out.*(k.member))>;
                               auto value = read_wire<Member>(document, member.value);
                               if (!value) result = std::unexpected(std::move(value.error()));
                               else out.*(k.member) = std::move(*value);
                           }(),
                           true)
                        : false) ||
                   ...);
        }(std::make_index_sequence<count>{});
        if (!result) return result;
    }
    std::expected<void, std::string> missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((!seen[I] && std::get<I>(keys).presence == Presence::Required
                    ? (missing = std::unexpected(document.at_end_of(
                           object, fmt::format("missing field `{}`", std::get<I>(keys).key))),
                       true)
                    : false) ||
               ...);
    }(std::make_index_sequence<count>{});
    return missing;
}

// A record written as an array: its values in key order.
template <class T>
std::expected<T, std::string> read_record_items(const WireDocument& document, std::string_view array)
{
    const auto items = wire_items(array);
    constexpr auto keys = T::keys();
    constexpr std::size_t count = std::tuple_size_v<decltype(keys)>;
    T out{};
    std::expected<void, std::string> result;
    if (items.size() > count)
        return std::unexpected(document.at_end_of(array, fmt::format("invalid length {}, expected fewer elements in array",
                                                                     items.size())));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
             const auto& k = std::get<I>(keys);
             if (I >= items.size()) {
                 if (k.presence != Presence::Required) return true;
                 result = std::unexpected(document.at_end_of(
                     array, fmt::format("invalid length {}, expected struct {} with {} elements", I, T::record_name, count)));
                 return false;
             }
             using Member = std::remove_cvref_t<decltype(out.*(k.member))>;
             auto value = read_wire<Member>(document, items[I]);
             if (!value) {
                 result = std::unexpected(std::move(value.error()));
                 return false;
             }
             out.*(k.member) = std::move(*value);
             return true;
         }()) &&
         ...);
    }(std::make_index_sequence<count>{});
    if (!result) return std::unexpected(std::move(result.error()));
    return out;
}

template <class T>
std::expected<T, std::string> read_wire(const WireDocument& document, std::string_view piece)
{
    using namespace wire_detail;
    namespace jt = corvane::commands::json_text;
    const char first = piece.front();
    if constexpr (OwnShape<T>) {
        return T::read_wire(document, piece);
    } else if constexpr (IsOptional<T>::value) {
        if (first == 'n') return T{};
        auto inner = read_wire<typename T::value_type>(document, piece);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return T{std::move(*inner)};
    } else if constexpr (IsVector<T>::value) {
        if (first != '[') return std::unexpected(document.at_end_of(piece, jt::invalid_type(wire_tree(piece), "a sequence")));
        T out;
        for (const auto item : wire_items(piece)) {
            auto element = read_wire<typename T::value_type>(document, item);
            if (!element) return std::unexpected(std::move(element.error()));
            out.push_back(std::move(*element));
        }
        return out;
    } else if constexpr (Record<T>) {
        if (first == '[') return read_record_items<T>(document, piece);
        if (first != '{')
            return std::unexpected(
                document.at_end_of(piece, jt::invalid_type(wire_tree(piece), fmt::format("struct {}", T::record_name))));
        T out{};
        const auto members = wire_members(piece);
        if (auto filled = read_record_members(document, members, piece, out); !filled)
            return std::unexpected(std::move(filled.error()));
        return out;
    } else if constexpr (NamedEnum<T>) {
        auto value = read_enum<T>(wire_tree(piece));
        if (!value) return std::unexpected(document.at_end_of(piece, value.error()));
        return value;
    } else if constexpr (IsMap<T>::value) {
        if (first != '{') return std::unexpected(document.at_end_of(piece, jt::invalid_type(wire_tree(piece), "a map")));
        T out;
        for (const auto& member : wire_members(piece)) {
            auto element = read_wire<typename T::mapped_type>(document, member.value);
            if (!element) return std::unexpected(std::move(element.error()));
            out.insert_or_assign(member.key, std::move(*element));
        }
        return out;
    } else {
        auto value = corvane::commands::read_json_value<T>(wire_tree(piece));
        if (!value) return std::unexpected(document.at_end_of(piece, value.error()));
        return value;
    }
}

template <class T>
void write_wire(std::string& out, const T& value);

// Writes the record's keys, each after a comma (the caller opens the object).
template <class T>
void write_record_members(std::string& out, const T& record)
{
    std::apply(
        [&](const auto&... k) {
            [[maybe_unused]] auto one = [&](const auto& key) {
                const auto& member = record.*(key.member);
                using Member = std::remove_cvref_t<decltype(member)>;
                if constexpr (wire_detail::IsOptional<Member>::value) {
                    if (!member) return;
                } else {
                    if (key.presence == Presence::Defaulted && member == Member{}) return;
                }
                out += ",\"";
                out += key.key;
                out += "\":";
                if constexpr (wire_detail::IsOptional<Member>::value) write_wire(out, *member);
                else write_wire(out, member);
            };
            (one(k), ...);
        },
        T::keys());
}

template <class T>
void write_wire(std::string& out, const T& value)
{
    using namespace wire_detail;
    if constexpr (OwnShape<T>) {
        T::write_wire(out, value);
    } else if constexpr (IsOptional<T>::value) {
        if (value) write_wire(out, *value);
        else out += "null";
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ',';
            write_wire(out, value[i]);
        }
        out += ']';
    } else if constexpr (Record<T>) {
        // Written with a leading comma per key; the first one becomes the brace.
        const std::size_t open = out.size();
        write_record_members(out, value);
        if (out.size() == open) out += "{}";
        else {
            out[open] = '{';
            out += '}';
        }
    } else if constexpr (NamedEnum<T>) {
        write_wire_string(out, WireEnum<T>::names[static_cast<std::size_t>(value)]);
    } else if constexpr (IsMap<T>::value) {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : value) {
            if (!first) out += ',';
            first = false;
            write_wire_string(out, key);
            out += ':';
            write_wire(out, element);
        }
        out += '}';
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        // Objects of a tree keep their keys in ascending byte order.
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if constexpr (std::is_same_v<T, std::string>) {
        write_wire_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        write_wire_double(out, value);
    } else {
        static_assert(std::is_unsigned_v<T>);
        fmt::format_to(std::back_inserter(out), "{}", value);
    }
}

// A whole document read as one value of T.
template <class T>
std::expected<T, std::string> read_wire_text(std::string_view text)
{
    auto piece = wire_document_value(text);
    if (!piece) return std::unexpected(std::move(piece.error()));
    return read_wire<T>(WireDocument(text), *piece);
}

template <class T>
std::string write_wire_text(const T& value)
{
    std::string out;
    write_wire(out, value);
    return out;
}

} // namespace corvane::ble_protocol
