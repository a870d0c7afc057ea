#include "records/update_assembly.h"

#include <fmt/format.h>

#include "records/json_reason.h"
#include "records/json_text.h"

namespace corvane::records {

Result<std::vector<Assignment>> collect_assignments(const Json& updates, std::span<const UpdateKey> keys)
{
    if (!updates.is_object()) return std::unexpected(refused(std::string(kUpdatesNotObject)));
    std::vector<Assignment> out;
    // The JSON object keeps its members sorted, so this visits keys in
    // ascending byte order; a later assignment of the same column wins.
    for (const auto& [key, value] : updates.items()) {
        for (const auto& entry : keys) {
            if (entry.key != key) continue;
            SqlValue bound = nullptr;
            auto integer = as_int64(value);
            switch (entry.rule) {
            case UpdateValue::TextOrJson:
                if (value.is_null()) bound = nullptr;
                else if (value.is_string()) bound = value.get<std::string>();
                else if (integer) bound = *integer;
                else bound = json_column_text(value);
                break;
            case UpdateValue::IntegerOrNull:
                if (value.is_null()) bound = nullptr;
                else if (integer) bound = *integer;
                else
                    return std::unexpected(refused(fmt::format(
                        "`{}` must be a whole number or null, not {}. Send it as an integer.", key,
                        describe_found(value))));
                break;
            case UpdateValue::ScalarOrSkip:
                if (value.is_null()) bound = nullptr;
                else if (value.is_string()) bound = value.get<std::string>();
                else if (integer) bound = *integer;
                else continue;
                break;
            }
            out.push_back({entry.key, entry.column, std::move(bound)});
        }
    }
    return out;
}

std::string update_statement(std::string_view table, std::span<const Assignment> assignments,
                             std::string_view key_column)
{
    std::string sql = fmt::format("UPDATE {} SET ", table);
    for (const auto& a : assignments) {
        sql += a.column;
        sql += " = ?, ";
    }
    sql += fmt::format("updated_at = datetime('now') WHERE {} = ?", key_column);
    return sql;
}

Result<std::int64_t> run_update(Connection& conn, std::string_view table, std::span<const Assignment> assignments,
                       std::string_view key, std::string_view key_column)
{
    std::vector<SqlValue> values;
    values.reserve(assignments.size() + 1);
    for (const auto& a : assignments) values.push_back(a.value);
    values.emplace_back(std::string(key));
    return run_statement(conn, update_statement(table, assignments, key_column), values);
}

} // namespace corvane::records
