#pragma once
// Thin, failure-as-value wrappers over the SQLite C interface: a batch of
// statements, and one prepared statement with bound values. Values are always
// bound; only names from our own compile-time lists are ever spliced into SQL.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite_error.h"

namespace corvane::db {

// The connection's current error, with both result codes.
SqliteError last_sqlite_error(sqlite3* db);

// Runs one or more statements separated by semicolons.
std::expected<void, SqliteError> exec_batch(sqlite3* db, std::string_view sql);

class Statement {
public:
    static std::expected<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as ?1, ?2 ... in the SQL text.
    std::expected<void, SqliteError> bind_text(int index, std::string_view value);
    std::expected<void, SqliteError> bind_int64(int index, std::int64_t value);

    // true: a row is available; false: the statement is done.
    std::expected<bool, SqliteError> step();
    // Steps to the end, for statements that return no rows of interest.
    std::expected<void, SqliteError> run();

    std::int64_t column_int64(int column) const;
    // NULL reads as nothing; every other value as its text form.
    std::optional<std::string> column_text(int column) const;
    int column_type(int column) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// The single integer of a one-row, one-column query.
std::expected<std::int64_t, SqliteError> query_int64(sqlite3* db, std::string_view sql);
// The single text of a one-row, one-column query (NULL reads as empty).
std::expected<std::string, SqliteError> query_text(sqlite3* db, std::string_view sql);

} // namespace corvane::db
