#pragma once
// Small pieces every record command body uses: binding texts and optionals,
// running one statement to a null reply, and turning rows into a JSON array.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


#include "records/record.h"
#include "records/sql.h"
#include "records/update_assembly.h"

namespace corvane::records {

inline SqlValue text(std::string_view s) { return std::string(s); }

template <class T>
SqlValue optional_value(const std::optional<T>& v)
{
    return v ? SqlValue(*v) : SqlValue(nullptr);
}

inline Result<Json> run_to_null(Connection& db, std::string_view sql, std::span<const SqlValue> values)
{
    auto ran = records::run_statement(db, sql, values);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return Json(nullptr);
}

// Runs one statement whose only parameter is `key`, replying null.
inline Result<Json> run_to_null(Connection& db, std::string_view sql, std::string_view key)
{
    SqlValue value = std::string(key);
    return run_to_null(db, sql, std::span<const SqlValue>(&value, 1));
}

// The UPDATE of the recognised members of `updates`; nothing runs (and
// updated_at keeps its value) when no member is recognised.
Result<Json> update_recognised(Connection& db, std::string_view table, std::string_view id, const Json& updates,
                               std::span<const records::UpdateKey> keys);

template <class R>
Result<Json> json_array(Result<std::vector<R>> rows)
{
    if (!rows) return std::unexpected(std::move(rows.error()));
    Json reply = Json::array();
    reply.get_ref<Json::array_t&>().reserve(rows->size());
    for (auto& r : *rows) reply.push_back(records::to_json(std::move(r)));
    return reply;
}

// "SELECT <the record's columns> FROM <its table> " followed by `rest`.
template <class R>
std::string select_from(std::string_view rest)
{
    return "SELECT " + records::column_list<R>() + " FROM " + std::string(records::Schema<R>::table) + " " +
           std::string(rest);
}

// Reads a single stored JSON text column of the first row, or nothing when
// there is no row; a text that does not parse fails with the parse failure.
Result<std::optional<Json>> read_json_column(Connection& db, std::string_view sql, std::span<const SqlValue> values,
                                             std::string_view table, std::string_view column);

// Every row's first column parsed as JSON; one unreadable row fails the list.
Result<Json> read_json_column_list(Connection& db, std::string_view sql, std::span<const SqlValue> values,
                                   std::string_view table, std::string_view column);

} // namespace corvane::records
