#include "db/sql_helpers.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace corvane::db {

std::string upsert_statement(SqlName table, std::span<const ColumnValue> columns)
{
    std::string names;
    std::string placeholders;
    std::string updates;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::string_view name = columns[i].column.text();
        if (i) {
            names += ", ";
            placeholders += ", ";
        }
        names += name;
        placeholders += fmt::format("?{}", i + 1);
        if (name != "id") {
            if (!updates.empty()) updates += ", ";
            updates += fmt::format("{0} = excluded.{0}", name);
        }
    }
    return fmt::format("INSERT INTO {} ({}) VALUES ({}) ON CONFLICT(id) DO UPDATE SET {}", table.text(), names, placeholders,
                       updates);
}

std::expected<std::int64_t, SqliteError> upsert_row(Connection& conn, SqlName table, std::span<const ColumnValue> columns)
{
    std::vector<SqlValue> values;
    values.reserve(columns.size());
    for (const auto& column : columns) values.push_back(column.value);
    return execute(conn, upsert_statement(table, columns), values);
}

std::expected<std::int64_t, SqliteError> count_table_rows(Connection& conn, SqlName table)
{
    // A fresh statement each time: a cached one would outlive a table that a
    // restore or migration drops.
    auto stmt = conn.prepare(fmt::format("SELECT COUNT(*) FROM {}", table.text()));
    if (!stmt) {
        if (stmt.error().code != 0 && stmt.error().message.find("no such table") != std::string::npos) return 0;
        return std::unexpected(stmt.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(layer_error(kLayerOther, "Query returned no rows"));
    return stmt->column_int64(0);
}

// The most page cache a whole-file check may take.
constexpr std::int64_t kFullReadCacheLimitBytes = 256ll * 1024 * 1024;

std::expected<void, SqliteError> size_cache_for_full_read(Connection& conn)
{
    auto pages = query_int64(conn, "PRAGMA page_count");
    if (!pages) return std::unexpected(pages.error());
    auto page_size = query_int64(conn, "PRAGMA page_size");
    if (!page_size) return std::unexpected(page_size.error());
    // A positive cache size counts pages (a size in KiB would leave out
    // each page's own bookkeeping); a few pages over the file leave room for
    // the check's own temporary pages.
    const std::int64_t limit = kFullReadCacheLimitBytes / std::max<std::int64_t>(*page_size, 512);
    return conn.execute_batch(fmt::format("PRAGMA cache_size = {};", std::clamp<std::int64_t>(*pages + 16, 500, limit)));
}

} // namespace corvane::db
