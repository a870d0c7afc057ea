#pragma once
// One SQLite/SQLCipher connection with its statement cache, and the prepared
// statements handed out from it. Every failure is a SqliteError value.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/sqlite_error.h"

struct sqlite3_stmt;

namespace corvane::db {

// Failures of the database layer that did not come from an SQLite call carry
// primary code 0 and one of these in `extended_code`, so that the error
// mapping can tell a bad stored value from every other layer failure.
enum LayerFailure : int {
    kLayerOther = -1,      // no rows, NUL in a path or SQL text, wrong parameter count, ...
    kLayerConversion = -2, // a stored value that cannot become the requested type, a bad column index
};

SqliteError layer_error(LayerFailure failure, std::string message);
// The error of the last call on the connection that returned `rc`.
SqliteError error_from_connection(sqlite3* db, int rc);

// A value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

class Connection;

// A prepared statement. A statement taken from the cache goes back to it,
// reset and with its bindings cleared, when this object is destroyed; any
// other statement is finalized.
class PreparedStatement {
public:
    PreparedStatement() = default;
    PreparedStatement(PreparedStatement&& other) noexcept;
    PreparedStatement& operator=(PreparedStatement&& other) noexcept;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;
    ~PreparedStatement();

    // Parameters are numbered from 1.
    std::expected<void, SqliteError> bind(int index, const SqlValue& value);
    std::expected<void, SqliteError> bind_all(std::span<const SqlValue> values);

    // One step: true when a row is available, false when the statement is done.
    std::expected<bool, SqliteError> step();
    // Runs a statement that returns no rows to completion; the number of rows
    // it changed.
    std::expected<std::int64_t, SqliteError> run();

    int column_count() const;
    bool column_is_null(int index) const;
    // Typed reads of the current row. A stored value of another type is a
    // conversion failure, not a silent coercion.
    std::expected<std::int64_t, SqliteError> column_int64(int index) const;
    std::expected<double, SqliteError> column_double(int index) const;
    std::expected<std::string, SqliteError> column_text(int index) const;
    // The same text without a copy; valid until the next step or reset.
    std::expected<std::string_view, SqliteError> column_text_view(int index) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    PreparedStatement(Connection* owner, sqlite3_stmt* stmt, std::string cache_key, bool cached);
    std::expected<void, SqliteError> check_column(int index, std::initializer_list<int> types) const;
    void release();

    Connection* owner_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string cache_key_;
    bool cached_ = false;
};

class Connection {
public:
    Connection() = default;
    // Takes ownership of an open handle.
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // Runs a batch of statements separated by semicolons; nothing is bound.
    std::expected<void, SqliteError> execute_batch(std::string_view sql);
    // A statement from the connection's cache (prepared once per text).
    std::expected<PreparedStatement, SqliteError> prepare_cached(std::string_view sql);
    // A fresh statement that is finalized after use.
    std::expected<PreparedStatement, SqliteError> prepare(std::string_view sql);

    // Whether a transaction is open on this connection.
    bool in_transaction() const;

    // Closes the connection now (also done by the destructor).
    void close();
    // Closes the connection now and reports a close that failed; the
    // connection then stays open and usable (the destructor closes it).
    std::expected<void, SqliteError> close_checked();

private:
    friend class PreparedStatement;
    void return_to_cache(std::string key, sqlite3_stmt* stmt);
    std::expected<sqlite3_stmt*, SqliteError> prepare_raw(std::string_view sql);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Runs one statement with the values bound to ?1, ?2, ...; the number of
// changed rows. A statement that returns a row is refused.
std::expected<std::int64_t, SqliteError> execute(Connection& conn, std::string_view sql,
                                                 std::span<const SqlValue> params = {});
// The text of the first column of the first row (a pragma's answer); no row
// is an error ("Query returned no rows").
std::expected<std::string, SqliteError> query_text(Connection& conn, std::string_view sql);
// The single integer of the first row; no row is an error ("Query returned no rows").
std::expected<std::int64_t, SqliteError> query_int64(Connection& conn, std::string_view sql,
                                                     std::span<const SqlValue> params = {});

} // namespace corvane::db
