#pragma once
// Statement builders shared by several command families. Table and column
// names can only come from compile-time constants (SqlName is consteval), so
// no request key can ever become part of an SQL text; values are always bound.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.h"

namespace corvane::db {

class SqlName {
public:
    // Only lower-case letters, digits and "_" (the schema's own naming);
    // anything else fails to compile.
    consteval SqlName(const char* name) : text_(name)
    {
        if (text_.empty()) throw "empty SQL name";
        for (char c : text_)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) throw "SQL names are snake_case";
    }
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

struct ColumnValue {
    SqlName column;
    SqlValue value;
};

// Builds the upsert statement text: INSERT INTO t (a, b) VALUES (?1, ?2)
// ON CONFLICT(id) DO UPDATE SET b = excluded.b.
std::string upsert_statement(SqlName table, std::span<const ColumnValue> columns);

// Writes a record by its `id`, inserting or replacing every non-id column;
// the number of changed rows.
std::expected<std::int64_t, SqliteError> upsert_row(Connection& conn, SqlName table, std::span<const ColumnValue> columns);

// SELECT COUNT(*) FROM <table>; a table that does not exist counts 0.
std::expected<std::int64_t, SqliteError> count_table_rows(Connection& conn, SqlName table);

// Sizes the connection's page cache to hold its whole main database (up to 256
// MiB) before a check that reads every page: the
// integrity check looks each row up again in every index of its table, and
// with the default cache of 2 MB those lookups fetch the same pages from the
// file again and again, each fetch decrypting and authenticating the page
// anew. The cache fills only with the pages read and is freed when the
// connection closes.
std::expected<void, SqliteError> size_cache_for_full_read(Connection& conn);

} // namespace corvane::db
