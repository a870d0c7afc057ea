/*
 * Runs a query and parses the text of its first column as JSON, for one row or for a whole result
 * set. Both readers share the same prepare-and-bind step, then step the statement, take column 0
 * and hand its text to the parser along with the table name, column name and a row number. A
 * failure at any stage ends the read and is returned in place of a result.
 */
#include "roster/body_helpers.h"

#include "records/json_text.h"

namespace corvane::roster {

namespace {

Result<records::Statement> prepared(sqlite3* db, std::string_view sql, std::span<const SqlValue> values)
{
    auto stmt = records::Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(values); !bound) return std::unexpected(std::move(bound.error()));
    return stmt;
}

} // namespace

Result<std::optional<Json>> read_json_column(sqlite3* db, std::string_view sql, std::span<const SqlValue> values,
                                             std::string_view table, std::string_view column)
{
    auto stmt = prepared(db, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // Finding no row is a success with an empty optional, which lets a caller tell an absent
    // record from a failed read.
    if (!*row) return std::optional<Json>{};
    auto stored = records::column_text(stmt->handle(), 0);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto parsed = records::parse_stored_json(*stored, table, column, 0);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::optional<Json>(std::move(*parsed));
}

Result<Json> read_json_column_list(sqlite3* db, std::string_view sql, std::span<const SqlValue> values,
                                   std::string_view table, std::string_view column)
{
    auto stmt = prepared(db, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // Starting from an array makes an empty result set reply as [] and not as null.
    Json reply = Json::array();
    for (std::size_t row = 0;; ++row) {
        auto stepped = stmt->step();
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        auto stored = records::column_text(stmt->handle(), 0);
        if (!stored) return std::unexpected(std::move(stored.error()));
        auto parsed = records::parse_stored_json(*stored, table, column, row);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        reply.push_back(std::move(*parsed));
    }
    return reply;
}

} // namespace corvane::roster
