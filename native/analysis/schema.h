#pragma once
// Analysis records: what the page sends to the prompt builders and the
// checks of generated text, read from JSON by one set of rules. Each record
// is declared once, as a `Schema<R>` specialisation naming the record (as
// refusals name it) and its fields in declaration order:
//
//   template <> struct Schema<LogEntry> {
//       static constexpr std::string_view name = "LogEntry";
//       static constexpr std::tuple fields{
//           field("text", &LogEntry::text),
//           field("interval", &LogEntry::interval), ...};
//   };
//
// A field's kind follows from its member's type: std::string (a text),
// double (any number), std::uint8_t, std::uint32_t, std::uint64_t and
// std::int64_t (a whole number written without fraction or exponent, within
// the type's range), bool, Json (any JSON value, null included; nested at
// most kMaxFreeNesting levels), std::vector<T> (a list), a record with a
// schema of its own, and std::unordered_map<std::string, std::uint32_t> (an
// object of counts). std::optional<T> makes the field optional: absent or
// null hold no value. Any other field is required, unless declared
// with_default(): then an absent field keeps the member's initial value, and
// so does a field left off the end of the array form; null is still refused.
//
// The readers themselves are in reader.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace corvane::analysis {

using Json = nlohmann::json;

// Specialised per record: `name` and `fields` (a tuple of Field).
template <class R>
struct Schema;

template <class R>
concept AnalysisRecord = requires {
    Schema<R>::name;
    Schema<R>::fields;
};

// How deeply a value of a free JSON field (kind Json) may nest arrays and
// objects: the limit of a command's whole argument body. Deeper values are
// refused when read, so no record holds one that copying, writing or
// destroying would recurse through level by level.
inline constexpr std::size_t kMaxFreeNesting = 256;

template <class T>
struct OptionalValue {
    using type = T;
};
template <class T>
struct OptionalValue<std::optional<T>> {
    using type = T;
};

// A check of a field's value, run as soon as the value is read (not run for
// an optional field holding no value): none, or the refusal text.
template <class V>
using ValueCheck = std::optional<std::string> (*)(std::string_view key, const V& value);

template <class R, class M>
struct Field {
    using Value = typename OptionalValue<M>::type;
    static constexpr bool optional = !std::is_same_v<Value, M>;

    std::string_view key; // camelCase JSON key, matched exactly
    M R::*member;
    bool defaulted = false;
    bool left_out_when_none = false; // writing: no key at all for an optional holding none
    std::string_view integer_name{}; // the expectation naming an integer kind, when not the type's
    ValueCheck<Value> check = nullptr;

    constexpr Field with_default() const
    {
        Field f = *this;
        f.defaulted = true;
        return f;
    }
    constexpr Field written_only_when_given() const
    {
        Field f = *this;
        f.left_out_when_none = true;
        return f;
    }
    constexpr Field integers_named(std::string_view name) const
    {
        Field f = *this;
        f.integer_name = name;
        return f;
    }
    constexpr Field checked(ValueCheck<Value> value_check) const
    {
        Field f = *this;
        f.check = value_check;
        return f;
    }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member)
{
    return Field<R, M>{key, member};
}

// Checks some records apply to their numbers.
// "{key} must be finite and non-negative, got {value}", the value in plain
// decimal notation.
std::optional<std::string> finite_non_negative(std::string_view key, const double& value);
// "time_pct must be 0..=100, got {value}".
std::optional<std::string> share_of_time(std::string_view key, const std::uint32_t& value);

} // namespace corvane::analysis
