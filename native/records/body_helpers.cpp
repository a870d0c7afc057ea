/*
 * Reads stored JSON columns through a prepared statement and applies partial updates. Each step
 * returns a result that is checked before the next one uses it, and the first failure is moved
 * unchanged to the caller. Both readers look only at column 0 of the query; the table and column
 * names passed along serve to describe a parse failure.
 */
#include "records/body_helpers.h"

#include "records/json_text.h"

namespace corvane::records {

Result<std::optional<Json>> read_json_column(Connection& db, std::string_view sql, std::span<const SqlValue> values,
                                             std::string_view table, std::string_view column)
{
    auto stmt = records::prepare(db, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = records::step(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    // No row is a success with an empty optional, which stays distinct from a row that stores JSON
    // null.
    if (!*row) return std::optional<Json>{};
    auto stored = records::column_text(*stmt, 0);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto parsed = records::parse_stored_json(*stored, table, column, 0);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::optional<Json>(std::move(*parsed));
}

Result<Json> read_json_column_list(Connection& db, std::string_view sql, std::span<const SqlValue> values,
                                   std::string_view table, std::string_view column)
{
    auto stmt = records::prepare(db, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    Json reply = Json::array();
    // The counter goes to the parser so that its log can name the row at fault, counted from 0.
    for (std::size_t row = 0;; ++row) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        auto stored = records::column_text(*stmt, 0);
        if (!stored) return std::unexpected(std::move(stored.error()));
        auto parsed = records::parse_stored_json(*stored, table, column, row);
        // Rows already collected are dropped with the reply, so the caller never gets a partial
        // list.
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        reply.push_back(std::move(*parsed));
    }
    return reply;
}

Result<Json> update_recognised(Connection& db, std::string_view table, std::string_view id, const Json& updates,
                               std::span<const records::UpdateKey> keys)
{
    auto assignments = records::collect_assignments(updates, keys);
    if (!assignments) return std::unexpected(std::move(assignments.error()));
    // With nothing to assign, the call succeeds before any statement is run.
    if (assignments->empty()) return Json(nullptr);
    auto updated = records::run_update(db, table, *assignments, id);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return Json(nullptr);
}

} // namespace corvane::records
