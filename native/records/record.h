#pragma once
// Records as one field list each. A record type R gets a `Schema<R>`
// specialisation naming its table and, for every member, its JSON key, the
// member, whether it is required, its column and the column's kind. That one
// list drives reading a record from JSON (with the refusal texts callers
// see), writing it as JSON, selecting, reading and binding its columns.
// Table and column names therefore only ever come from these lists.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "commands/json_writer.h"
#include "db/sql_helpers.h"

#include "records/json_reason.h"
#include "records/json_text.h"
#include "records/sql.h"

namespace corvane::records {

enum class Presence { Required, Optional };
enum class ColumnKind { Text, Integer, Real, Boolean, JsonText };

// What a JSON-text column yields when its stored text does not parse. The
// stored text itself is left alone; see json_text.h.
enum class UnreadableJson { Absent, Null, EmptyObject, EmptyArray, Fail };

template <class R, class M>
struct Field {
    std::string_view key;    // camelCase JSON key
    M R::*member;            // where the value lives
    Presence presence;       // required on JSON reading
    std::string_view column; // column of the record's table
    ColumnKind kind;
    UnreadableJson unreadable = UnreadableJson::Fail; // JsonText columns only
    // Integer, boolean and always-present JSON columns that admit NULL read
    // it as 0, false or JSON null instead of refusing the row.
    bool null_reads_as_zero = false;
};

template <class R, class M>
Field(std::string_view, M R::*, Presence, std::string_view, ColumnKind) -> Field<R, M>;
template <class R, class M>
Field(std::string_view, M R::*, Presence, std::string_view, ColumnKind, UnreadableJson) -> Field<R, M>;
template <class R, class M>
Field(std::string_view, M R::*, Presence, std::string_view, ColumnKind, UnreadableJson, bool) -> Field<R, M>;

// Specialised per record: `name`, `table` and `fields` (a tuple of Field).
template <class R>
struct Schema;

// Whether keys that name no field are skipped or refused on JSON reading.
enum class UnknownKeys { Skip, Refuse };

namespace detail {

template <class M>
struct Codec;

template <>
struct Codec<std::string> {
    static constexpr bool optional = false;
    static std::optional<std::string> read_json(const Json& v, std::string& out)
    {
        if (!v.is_string()) return invalid_type(v, kExpectString);
        out = v.get<std::string>();
        return std::nullopt;
    }
    static Json to_json(const std::string& v) { return v; }
    static Json to_json(std::string&& v) { return Json(std::move(v)); }
    static SqlValue to_sql(const std::string& v, ColumnKind) { return v; }
};

template <>
struct Codec<std::optional<std::string>> {
    static constexpr bool optional = true;
    static std::optional<std::string> read_json(const Json& v, std::optional<std::string>& out)
    {
        if (v.is_null()) { out.reset(); return std::nullopt; }
        if (!v.is_string()) return invalid_type(v, kExpectString);
        out = v.get<std::string>();
        return std::nullopt;
    }
    static Json to_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
    static Json to_json(std::optional<std::string>&& v) { return v ? Json(std::move(*v)) : Json(nullptr); }
    static SqlValue to_sql(const std::optional<std::string>& v, ColumnKind)
    {
        return v ? SqlValue(*v) : SqlValue(nullptr);
    }
};

template <>
struct Codec<std::int64_t> {
    static constexpr bool optional = false;
    static std::optional<std::string> read_json(const Json& v, std::int64_t& out)
    {
        auto n = as_int64(v);
        if (!n) return int64_refusal(v);
        out = *n;
        return std::nullopt;
    }
    static Json to_json(std::int64_t v) { return v; }
    static SqlValue to_sql(std::int64_t v, ColumnKind) { return v; }
};

template <>
struct Codec<std::optional<std::int64_t>> {
    static constexpr bool optional = true;
    static std::optional<std::string> read_json(const Json& v, std::optional<std::int64_t>& out)
    {
        if (v.is_null()) { out.reset(); return std::nullopt; }
        auto n = as_int64(v);
        if (!n) return int64_refusal(v);
        out = *n;
        return std::nullopt;
    }
    static Json to_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
    static SqlValue to_sql(const std::optional<std::int64_t>& v, ColumnKind)
    {
        return v ? SqlValue(*v) : SqlValue(nullptr);
    }
};

// A JSON member kept as text; null and absence both mean "none".
template <>
struct Codec<std::optional<Json>> {
    static constexpr bool optional = true;
    static std::optional<std::string> read_json(const Json& v, std::optional<Json>& out)
    {
        if (v.is_null()) out.reset();
        else out = v;
        return std::nullopt;
    }
    static Json to_json(const std::optional<Json>& v) { return v ? *v : Json(nullptr); }
    static Json to_json(std::optional<Json>&& v) { return v ? std::move(*v) : Json(nullptr); }
    static SqlValue to_sql(const std::optional<Json>& v, ColumnKind)
    {
        return v ? SqlValue(json_column_text(*v)) : SqlValue(nullptr);
    }
};

// A JSON member that is always present (JSON null included).
template <>
struct Codec<Json> {
    static constexpr bool optional = false;
    static std::optional<std::string> read_json(const Json& v, Json& out)
    {
        out = v;
        return std::nullopt;
    }
    static Json to_json(const Json& v) { return v; }
    static Json to_json(Json&& v) { return std::move(v); }
    static SqlValue to_sql(const Json& v, ColumnKind) { return json_column_text(v); }
};

// A schema may name how unreadable stored JSON is reported, by declaring
//   static void unreadable_json(std::string_view column, std::size_t byte);
//   static void unfit_json(std::string_view column, std::string_view reason);
// (text that does not parse; text that parses into the wrong shape). Neither
// ever receives the stored text. Without them the records layer's own line
// is written.
template <class R>
concept ReportsUnreadableJson = requires(std::string_view c, std::size_t b) { Schema<R>::unreadable_json(c, b); };
template <class R>
concept ReportsUnfitJson = requires(std::string_view c, std::string_view r) { Schema<R>::unfit_json(c, r); };

template <class R>
std::expected<Json, Failure> parse_column_json(std::string_view text, std::string_view column, const RowPlace& place)
{
    if constexpr (ReportsUnreadableJson<R>) {
        auto parsed = parse_json_text(text);
        if (parsed) return std::move(*parsed);
        Schema<R>::unreadable_json(column, parsed.error());
        return std::unexpected(unreadable_json_failure(place.table, column, parsed.error()));
    } else {
        return parse_stored_json(text, place.table, column, place.row);
    }
}

template <class T>
struct is_optional_vector : std::false_type {};
template <class T>
struct is_optional_vector<std::optional<std::vector<T>>> : std::true_type {
    using element = T;
};

template <class T>
std::expected<T, std::string> read_element(const Json& v);

// Optional seconds and the like: any JSON number; a value that is not
// finite goes out as null.
template <>
struct Codec<std::optional<double>> {
    static constexpr bool optional = true;
    static std::optional<std::string> read_json(const Json& v, std::optional<double>& out)
    {
        if (v.is_null()) { out.reset(); return std::nullopt; }
        if (!v.is_number()) return invalid_type(v, kExpectFloat);
        out = v.get<double>();
        return std::nullopt;
    }
    static Json to_json(const std::optional<double>& v)
    {
        return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
    }
    static SqlValue to_sql(const std::optional<double>& v, ColumnKind) { return v ? SqlValue(*v) : SqlValue(nullptr); }
};

// Flags are true or false in JSON and 1 or 0 in their INTEGER column.
template <>
struct Codec<bool> {
    static constexpr bool optional = false;
    static std::optional<std::string> read_json(const Json& v, bool& out)
    {
        if (!v.is_boolean()) return invalid_type(v, kExpectBoolean);
        out = v.get<bool>();
        return std::nullopt;
    }
    static Json to_json(bool v) { return v; }
    static SqlValue to_sql(bool v, ColumnKind) { return std::int64_t{v ? 1 : 0}; }
};

template <>
struct Codec<std::optional<bool>> {
    static constexpr bool optional = true;
    static std::optional<std::string> read_json(const Json& v, std::optional<bool>& out)
    {
        if (v.is_null()) { out.reset(); return std::nullopt; }
        if (!v.is_boolean()) return invalid_type(v, kExpectBoolean);
        out = v.get<bool>();
        return std::nullopt;
    }
    static Json to_json(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }
    static SqlValue to_sql(const std::optional<bool>& v, ColumnKind)
    {
        return v ? SqlValue(std::int64_t{*v ? 1 : 0}) : SqlValue(nullptr);
    }
};

// A list kept as JSON text: texts, or records of their own schema. A list of
// records is stored with each record's members in field order.
template <class T>
struct Codec<std::optional<std::vector<T>>> {
    static constexpr bool optional = true;
    static std::optional<std::string> read_json(const Json& v, std::optional<std::vector<T>>& out)
    {
        if (v.is_null()) { out.reset(); return std::nullopt; }
        if (!v.is_array()) return invalid_type(v, kExpectSequence);
        std::vector<T> items;
        items.reserve(v.size());
        for (const auto& element : v) {
            auto item = read_element<T>(element);
            if (!item) return std::move(item.error());
            items.push_back(std::move(*item));
        }
        out = std::move(items);
        return std::nullopt;
    }
    static Json to_json(const std::optional<std::vector<T>>& v);
    static SqlValue to_sql(const std::optional<std::vector<T>>& v, ColumnKind);
};

template <class R, class M>
Result<void> read_column(const PreparedStatement& stmt, int index, const Field<R, M>& field, R& record,
                         const RowPlace& place)
{
    M& out = record.*field.member;
    const int type = sqlite3_column_type(stmt.handle(), index);
    if constexpr (std::is_same_v<M, std::string>) {
        auto text = column_text(stmt, index);
        if (!text) return std::unexpected(std::move(text.error()));
        out = std::move(*text);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (type == SQLITE_NULL) { out.reset(); return {}; }
        auto text = column_text(stmt, index);
        if (!text) return std::unexpected(std::move(text.error()));
        out = std::move(*text);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        if (type == SQLITE_NULL && field.null_reads_as_zero) { out = 0; return {}; }
        auto value = stmt.column_int64(index);
        if (!value) return std::unexpected(database_failure(std::move(value.error())));
        out = *value;
    } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
        if (type == SQLITE_NULL) { out.reset(); return {}; }
        auto value = stmt.column_int64(index);
        if (!value) return std::unexpected(database_failure(std::move(value.error())));
        out = *value;
    } else if constexpr (std::is_same_v<M, std::optional<double>>) {
        // Whole numbers come back as numbers; text and blobs are refused.
        if (type == SQLITE_NULL) { out.reset(); return {}; }
        if (type == SQLITE_INTEGER) { out = static_cast<double>(sqlite3_column_int64(stmt.handle(), index)); return {}; }
        auto value = stmt.column_double(index);
        if (!value) return std::unexpected(database_failure(std::move(value.error())));
        out = *value;
    } else if constexpr (std::is_same_v<M, bool>) {
        if (type == SQLITE_NULL && field.null_reads_as_zero) { out = false; return {}; }
        auto value = stmt.column_int64(index);
        if (!value) return std::unexpected(database_failure(std::move(value.error())));
        out = *value != 0;
    } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
        if (type == SQLITE_NULL) { out.reset(); return {}; }
        auto value = stmt.column_int64(index);
        if (!value) return std::unexpected(database_failure(std::move(value.error())));
        out = *value != 0;
    } else if constexpr (is_optional_vector<M>::value) {
        // A list kept as JSON text: unreadable text and a stored value of the
        // wrong shape both read as "none" and are reported, never failed.
        if (type == SQLITE_NULL) { out.reset(); return {}; }
        auto text = column_text(stmt, index);
        if (!text) return std::unexpected(std::move(text.error()));
        auto parsed = parse_column_json<R>(*text, field.column, place);
        Json value = parsed ? std::move(*parsed) : Json(nullptr);
        if (!parsed && field.unreadable == UnreadableJson::Fail) return std::unexpected(std::move(parsed.error()));
        if (auto unfit = Codec<M>::read_json(value, out); unfit || value.is_null()) {
            out.reset();
            if constexpr (ReportsUnfitJson<R>)
                Schema<R>::unfit_json(field.column, unfit ? *unfit : invalid_type(value, kExpectSequence));
        }
    } else {
        // JSON members: stored as text, parsed on the way out.
        if (type == SQLITE_NULL) {
            if constexpr (std::is_same_v<M, std::optional<Json>>) { out.reset(); return {}; }
            else if (field.null_reads_as_zero) { out = nullptr; return {}; }
            else {
                auto refused = stmt.column_text(index);
                return std::unexpected(database_failure(refused ? db::layer_error(db::kLayerConversion, "NULL")
                                                                : std::move(refused.error())));
            }
        }
        auto text = column_text(stmt, index);
        if (!text) return std::unexpected(std::move(text.error()));
        auto parsed = parse_column_json<R>(*text, field.column, place);
        if (parsed) { out = std::move(*parsed); return {}; }
        switch (field.unreadable) {
        case UnreadableJson::Absent:
            if constexpr (std::is_same_v<M, std::optional<Json>>) out.reset();
            else out = nullptr;
            return {};
        case UnreadableJson::Null: out = Json(nullptr); return {};
        case UnreadableJson::EmptyObject: out = Json::object(); return {};
        case UnreadableJson::EmptyArray: out = Json::array(); return {};
        case UnreadableJson::Fail: return std::unexpected(std::move(parsed.error()));
        }
    }
    return {};
}

template <class Tuple, class Fn>
constexpr void for_each_field(const Tuple& fields, Fn&& fn)
{
    std::apply([&](const auto&... f) {
        std::size_t i = 0;
        (fn(f, i++), ...);
    }, fields);
}

} // namespace detail

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;

// The record's columns in field order, joined with ", ".
template <class R>
const std::string& column_list()
{
    static const std::string list = [] {
        std::string out;
        detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t i) {
            if (i) out += ", ";
            out += f.column;
        });
        return out;
    }();
    return list;
}

// The record's JSON keys in field order.
template <class R>
const std::vector<std::string_view>& json_keys()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t) { out.push_back(f.key); });
        return out;
    }();
    return keys;
}

// The JSON form: every key present, absent values as null; keys come out in
// ascending byte order because the JSON object type keeps them sorted.
template <class R>
Json to_json(const R& record)
{
    Json out = Json::object();
    detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t) {
        using M = std::remove_cvref_t<decltype(record.*f.member)>;
        out[std::string(f.key)] = detail::Codec<M>::to_json(record.*f.member);
    });
    return out;
}

// The same, taking the record's values instead of copying them (lists build
// thousands of these per call).
template <class R>
    requires(!std::is_lvalue_reference_v<R>)
Json to_json(R&& record)
{
    Json out = Json::object();
    detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t) {
        using M = std::remove_cvref_t<decltype(record.*f.member)>;
        out[std::string(f.key)] = detail::Codec<M>::to_json(std::move(record.*f.member));
    });
    return out;
}

// Reads a record from a JSON object (matched by key) or a JSON array (the
// values in field order), refusing with the texts callers have always seen.
template <class R>
std::expected<R, std::string> from_json(const Json& value, UnknownKeys unknown = UnknownKeys::Skip)
{
    constexpr std::size_t count = field_count<R>;
    const std::string expected_struct = "struct " + std::string(Schema<R>::name);
    R record{};
    std::optional<std::string> error;

    if (value.is_object()) {
        std::bitset<count> seen;
        for (const auto& [key, member] : value.items()) {
            bool matched = false;
            detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t i) {
                if (matched || error || f.key != key) return;
                matched = true;
                seen.set(i);
                using M = std::remove_cvref_t<decltype(record.*f.member)>;
                error = detail::Codec<M>::read_json(member, record.*f.member);
            });
            if (error) return std::unexpected(*error);
            if (!matched && unknown == UnknownKeys::Refuse) {
                const auto& keys = json_keys<R>();
                return std::unexpected(unknown_field(key, keys.data(), keys.size()));
            }
        }
        // Required fields are checked in field order, so the first missing
        // one in that order is the one reported.
        detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t i) {
            if (error || seen.test(i) || f.presence == Presence::Optional) return;
            error = missing_field(f.key);
        });
        if (error) return std::unexpected(*error);
        return record;
    }

    if (value.is_array()) {
        const std::string expected_len = expected_struct + " with " + std::to_string(count) + " elements";
        detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t i) {
            if (error) return;
            if (i >= value.size()) { error = invalid_length(i, expected_len); return; }
            using M = std::remove_cvref_t<decltype(record.*f.member)>;
            error = detail::Codec<M>::read_json(value[i], record.*f.member);
        });
        if (error) return std::unexpected(*error);
        if (value.size() > count) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
        return record;
    }

    return std::unexpected(invalid_type(value, expected_struct));
}

namespace detail {

template <class T>
std::expected<T, std::string> read_element(const Json& v)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, kExpectString));
        return v.get<std::string>();
    } else {
        return from_json<T>(v);
    }
}

// A record's members in field order (for lists stored inside a column).
template <class T>
nlohmann::ordered_json ordered_json_of(const T& record)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for_each_field(Schema<T>::fields, [&](const auto& f, std::size_t) {
        using M = std::remove_cvref_t<decltype(record.*f.member)>;
        out[std::string(f.key)] = nlohmann::ordered_json(Codec<M>::to_json(record.*f.member));
    });
    return out;
}

template <class T>
Json Codec<std::optional<std::vector<T>>>::to_json(const std::optional<std::vector<T>>& v)
{
    if (!v) return nullptr;
    Json out = Json::array();
    for (const auto& item : *v) {
        if constexpr (std::is_same_v<T, std::string>) out.push_back(item);
        else out.push_back(records::to_json(item));
    }
    return out;
}

template <class T>
SqlValue Codec<std::optional<std::vector<T>>>::to_sql(const std::optional<std::vector<T>>& v, ColumnKind)
{
    if (!v) return nullptr;
    if constexpr (std::is_same_v<T, std::string>) {
        return json_column_text(Json(*v));
    } else {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : *v) out.push_back(ordered_json_of(item));
        return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

} // namespace detail

// Reads one row selected with column_list<R>() starting at column `first`.
template <class R>
Result<R> read_row(const PreparedStatement& stmt, std::size_t row, int first = 0)
{
    R record{};
    Result<void> status;
    const RowPlace place{Schema<R>::table, row};
    detail::for_each_field(Schema<R>::fields, [&](const auto& f, std::size_t i) {
        if (!status) return;
        status = detail::read_column(stmt, first + static_cast<int>(i), f, record, place);
    });
    if (!status) return std::unexpected(std::move(status.error()));
    return record;
}

// Runs a SELECT of the record's columns and reads every row; one row that
// does not fit fails the whole read.
template <class R>
Result<std::vector<R>> read_rows(Connection& conn, std::string_view sql, std::span<const SqlValue> values = {})
{
    auto stmt = prepare(conn, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<R> rows;
    for (;;) {
        auto stepped = step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        auto record = read_row<R>(*stmt, rows.size());
        if (!record) return std::unexpected(std::move(record.error()));
        rows.push_back(std::move(*record));
    }
    return rows;
}

namespace detail {

// The record's fields in ascending byte order of their JSON keys: the
// order of the tree's members.
template <class R>
const std::array<std::size_t, field_count<R>>& key_order()
{
    static const auto order = [] {
        std::array<std::size_t, field_count<R>> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
        const auto& keys = json_keys<R>();
        std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        return out;
    }();
    return order;
}

// Each field's name as the writer writes it, made once.
template <class R>
const std::array<std::string, field_count<R>>& written_keys()
{
    static const auto written = [] {
        std::array<std::string, field_count<R>> out;
        const auto& keys = json_keys<R>();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = commands::JsonWriter::written_key(keys[i]);
        return out;
    }();
    return written;
}

// Writes one column straight into the reply when that needs no reading into
// the member: a well-formed text, a whole number or flag, a double, NULL
// where it reads as null or zero, JSON text already in the dump's form.
// Anything else (a value to refuse, stored JSON to parse and perhaps report)
// returns false with the writer in an unknown state; the caller takes the
// row back and reads it the tree path's way. It never fails and never logs.
template <class R, class M>
bool write_column_direct(const PreparedStatement& stmt, int index, const Field<R, M>& field, commands::JsonWriter& out)
{
    // One look-up of the column; the connection is only ever used under its
    // own lock, so reading the value object directly is safe.
    sqlite3_value* column = sqlite3_column_value(stmt.handle(), index);
    const int type = sqlite3_value_type(column);
    auto text = [column] {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(column));
        return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(column))) : std::string_view();
    };
    if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
        if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            if (type == SQLITE_NULL) { out.null(); return true; }
        }
        return type == SQLITE_TEXT && out.string_if_valid(text());
    } else if constexpr (std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::optional<std::int64_t>> ||
                         std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>) {
        constexpr bool is_flag = std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>;
        constexpr bool is_optional = std::is_same_v<M, std::optional<std::int64_t>> || std::is_same_v<M, std::optional<bool>>;
        if (type == SQLITE_NULL) {
            if constexpr (is_optional) { out.null(); return true; }
            if (!field.null_reads_as_zero) return false;
            if constexpr (is_flag) out.boolean(false);
            else out.integer(0);
            return true;
        }
        if (type != SQLITE_INTEGER) return false;
        const std::int64_t value = sqlite3_value_int64(column);
        if constexpr (is_flag) out.boolean(value != 0);
        else out.integer(value);
        return true;
    } else if constexpr (std::is_same_v<M, std::optional<double>>) {
        if (type == SQLITE_NULL) { out.null(); return true; }
        if (type == SQLITE_INTEGER) { out.number(static_cast<double>(sqlite3_value_int64(column))); return true; }
        if (type == SQLITE_FLOAT) { out.number(sqlite3_value_double(column)); return true; }
        return false;
    } else if constexpr (std::is_same_v<M, std::optional<Json>>) {
        if (type == SQLITE_NULL) { out.null(); return true; }
        return type == SQLITE_TEXT && out.dump_form_text(text());
    } else if constexpr (std::is_same_v<M, Json>) {
        if (type == SQLITE_NULL && field.null_reads_as_zero) { out.null(); return true; }
        return type == SQLITE_TEXT && out.dump_form_text(text());
    } else {
        return false;
    }
}

template <class R>
using DirectColumnWriter = bool (*)(const PreparedStatement&, int, commands::JsonWriter&);

// The direct writer of each field, to be called in key order.
template <class R, std::size_t... I>
constexpr std::array<DirectColumnWriter<R>, sizeof...(I)> direct_writers(std::index_sequence<I...>)
{
    return {[](const PreparedStatement& stmt, int index, commands::JsonWriter& out) {
        return write_column_direct(stmt, index, std::get<I>(Schema<R>::fields), out);
    }...};
}

template <class R>
bool write_row_direct(const PreparedStatement& stmt, commands::JsonWriter& out)
{
    static constexpr auto writers = direct_writers<R>(std::make_index_sequence<field_count<R>>{});
    const auto& keys = written_keys<R>();
    out.begin_object();
    for (std::size_t i : key_order<R>()) {
        out.key_written(keys[i]);
        if (!writers[i](stmt, static_cast<int>(i), out)) return false;
    }
    out.end_object();
    return true;
}

} // namespace detail

// Writes the row selected with column_list<R>() as the record's JSON object,
// byte for byte what to_json(read_row<R>(...)) dumps to, with the same
// failure for a row that does not fit.
template <class R>
Result<void> write_row_json(const PreparedStatement& stmt, std::size_t row, commands::JsonWriter& out)
{
    // Almost every row goes straight into the reply. A row with anything to
    // refuse, parse or report is taken back and read as the tree path reads
    // it, so its failure, its log lines and its text are that path's own.
    const auto checkpoint = out.checkpoint();
    if (detail::write_row_direct<R>(stmt, out)) return {};
    out.rewind(checkpoint);
    auto record = read_row<R>(stmt, row);
    if (!record) return std::unexpected(std::move(record.error()));
    out.value(to_json(std::move(*record)));
    return {};
}

// Runs a SELECT of the record's columns and writes every row into a JSON
// array; one row that does not fit fails the whole list. With `parts`, a long
// list goes to its reader in parts while later rows are still being read.
template <class R>
Result<commands::JsonText> write_rows_json(Connection& conn, std::string_view sql, std::span<const SqlValue> values = {},
                                           commands::ReplyParts* parts = nullptr)
{
    auto stmt = prepare(conn, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    commands::JsonWriter out;
    // Lists are rarely smaller than 16 KiB; growing from nothing copies them
    // repeatedly. A list sent in parts never holds much more than one.
    out.reserve(parts ? parts->part_bytes() + parts->part_bytes() / 8 : 16 * 1024);
    out.begin_array();
    for (std::size_t row = 0;; ++row) {
        auto stepped = step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        if (auto written = write_row_json<R>(*stmt, row, out); !written)
            return std::unexpected(std::move(written.error()));
        out.send_part_if_full(parts);
    }
    out.end_array();
    return std::move(out).finish();
}

namespace detail {
// A JSON member whose column admits NULL writes JSON null as NULL, the
// mirror of reading NULL back as null.
template <class R, class M>
SqlValue sql_of(const Field<R, M>& field, const R& record)
{
    if constexpr (std::is_same_v<M, Json>) {
        if (field.null_reads_as_zero && (record.*field.member).is_null()) return nullptr;
    }
    return Codec<M>::to_sql(record.*field.member, field.kind);
}

template <class R, std::size_t... I>
std::vector<db::ColumnValue> column_values(const R& record, std::index_sequence<I...>)
{
    // Column names are compile-time constants of the field list, so they
    // pass the database layer's compile-time name check.
    return {db::ColumnValue{db::SqlName(std::get<I>(Schema<R>::fields).column.data()),
                            sql_of(std::get<I>(Schema<R>::fields), record)}...};
}
} // namespace detail

// The record's columns with their values, in field order (for upserts).
template <class R>
std::vector<db::ColumnValue> column_values(const R& record)
{
    return detail::column_values(record, std::make_index_sequence<field_count<R>>{});
}

// Writes the whole record by its id (insert, or replace every other column).
template <class R>
Result<std::int64_t> upsert_record(Connection& conn, std::span<const db::ColumnValue> columns)
{
    auto changed = db::upsert_row(conn, db::SqlName(Schema<R>::table.data()), columns);
    if (!changed) return std::unexpected(database_failure(std::move(changed.error())));
    return *changed;
}

} // namespace corvane::records
