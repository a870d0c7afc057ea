#pragma once
// A thin, checked layer over SQLite statements for the record commands:
// values are always bound, failures come back as values that keep SQLite's
// result codes so that callers can map them to their reply form.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <sqlite3.h>

#include "db/sqlite_error.h"

namespace corvane::records {

// One value to bind: NULL, an integer, a real or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Why a record command failed.
enum class FailureKind {
    Sqlite,     // SQLite refused a statement (codes kept in `sqlite`)
    Conversion, // a stored value is not of its field's kind
    Json,       // a stored or given JSON text could not be read or written
    Refused,    // our own refusal (bad updates, a value of the wrong kind, ...)
};

struct Failure {
    FailureKind kind = FailureKind::Refused;
    db::SqliteError sqlite; // filled for FailureKind::Sqlite
    std::string message;    // the text a plain-text command replies with
};

Failure sqlite_failure(sqlite3* db, int rc);
Failure refused(std::string message);

template <class T>
using Result = std::expected<T, Failure>;

// A prepared statement that finalizes itself.
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds value i (counting from 1).
    Result<void> bind(int index, const SqlValue& value);
    Result<void> bind_all(std::span<const SqlValue> values);

    // Steps once: true for a row, false when done.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();

    sqlite3_stmt* handle() const { return stmt_; }
    sqlite3* db() const { return db_; }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one statement with bound values to its end; returns the changed rows.
Result<int> execute(sqlite3* db, std::string_view sql, std::span<const SqlValue> values = {});

// A transaction that rolls back unless committed.
class Transaction {
public:
    static Result<Transaction> begin(sqlite3* db, std::string_view begin_sql = "BEGIN DEFERRED");
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Reading one column with the kind checks the record readers rely on.
std::string_view column_type_name(int sqlite_type);
Failure column_type_failure(sqlite3_stmt* stmt, int index);
Failure column_utf8_failure(sqlite3_stmt* stmt, int index);
// The text of a TEXT column that must be valid UTF-8.
Result<std::string> column_text(sqlite3_stmt* stmt, int index);
bool is_valid_utf8(std::string_view text);

} // namespace corvane::records
