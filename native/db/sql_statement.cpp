/*
 * Turns SQLite's result codes into returned values. A Statement is prepared, bound, stepped and
 * then read, and it owns its sqlite3_stmt until it is destroyed or moved from. When a prepare,
 * bind or step fails, the error is read from the connection before a later call on it can replace
 * the text. query_int64 and query_text take that whole path for a single value, while exec_batch
 * gives its text to sqlite3_exec instead.
 */
#include "db/sql_statement.h"

#include <utility>

namespace corvane::db {

SqliteError last_sqlite_error(sqlite3* db)
{
    SqliteError error;
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 0xff = 5, which is
    // SQLITE_BUSY.
    error.code = sqlite3_errcode(db) & 0xff;
    error.extended_code = sqlite3_extended_errcode(db);
    error.message = sqlite3_errmsg(db);
    return error;
}

std::expected<void, SqliteError> exec_batch(sqlite3* db, std::string_view sql)
{
    // sqlite3_exec wants a terminated string; the copy also keeps a view safe.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    SqliteError error;
    error.code = rc & 0xff;
    error.extended_code = sqlite3_extended_errcode(db);
    // Copied before the free below, since SQLite allocated the text; without one, the code's
    // general description stands in.
    error.message = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

std::expected<Statement, SqliteError> Statement::prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // stmt is null after a failed prepare, so this does nothing and leaves the connection's
        // error for the next line to read.
        sqlite3_finalize(stmt);
        return std::unexpected(last_sqlite_error(db));
    }
    return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this check a self-move would finalize the handle and then keep the dead pointer.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::expected<void, SqliteError> Statement::bind_text(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end before the
    // statement is stepped.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(last_sqlite_error(db_));
    return {};
}

std::expected<void, SqliteError> Statement::bind_int64(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(last_sqlite_error(db_));
    return {};
}

std::expected<bool, SqliteError> Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(last_sqlite_error(db_));
}

std::expected<void, SqliteError> Statement::run()
{
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
    }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::string> Statement::column_text(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // Asked for after the text, because the conversion to UTF-8 can change the byte count; using
    // the size keeps embedded NUL bytes.
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string(text ? text : "", static_cast<std::size_t>(size));
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

std::expected<std::int64_t, SqliteError> query_int64(sqlite3* db, std::string_view sql)
{
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(SqliteError{SQLITE_ERROR, SQLITE_ERROR, "query returned no rows"});
    return stmt->column_int64(0);
}

std::expected<std::string, SqliteError> query_text(sqlite3* db, std::string_view sql)
{
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(SqliteError{SQLITE_ERROR, SQLITE_ERROR, "query returned no rows"});
    return stmt->column_text(0).value_or("");
}

} // namespace corvane::db
