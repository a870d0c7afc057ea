#pragma once
// The record commands' view of the database layer: statements come from the
// connection's cache with every value bound, and failures are values that
// keep the database layer's codes so callers can map them to their reply.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/json_writer.h"
#include "db/connection.h"

namespace corvane::records {

using Json = nlohmann::json;
using db::Connection;
using db::PreparedStatement;
using db::SqlValue;

// Why a record command failed.
enum class FailureKind {
    Database, // the database layer refused (SQLite codes or a bad stored value, in `database`)
    Json,     // a stored JSON text could not be read
    Refused,  // our own refusal (bad updates, a value of the wrong kind, ...)
};

struct Failure {
    FailureKind kind = FailureKind::Refused;
    db::SqliteError database; // filled for FailureKind::Database
    std::string message;      // the text a plain-text command replies with
};

Failure database_failure(db::SqliteError error);
Failure refused(std::string message);

template <class T>
using Result = std::expected<T, Failure>;

// A cached statement with `values` bound to ?1, ?2, ...
Result<PreparedStatement> prepare(Connection& conn, std::string_view sql, std::span<const SqlValue> values = {});
// One step: true for a row, false when done.
Result<bool> step(PreparedStatement& stmt);
// Runs one statement with bound values to its end; the number of changed rows.
Result<std::int64_t> run_statement(Connection& conn, std::string_view sql, std::span<const SqlValue> values = {});

// A transaction that rolls back unless committed. Begun while the connection
// is already inside a transaction (a records import holds one across many
// commands), it is a savepoint of that transaction: committing releases the
// savepoint, and rolling back undoes this command's writes only, leaving the
// enclosing transaction open for its owner to commit or roll back.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn, std::string_view begin_sql = "BEGIN DEFERRED");
    Transaction(Transaction&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_)
    {
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    Transaction(Connection& conn, bool nested) : conn_(&conn), nested_(nested) {}
    Connection* conn_ = nullptr;
    bool nested_ = false;
};

// The text of a TEXT column, which must also be valid UTF-8.
Result<std::string> column_text(const PreparedStatement& stmt, int index);
// The same without a copy; valid until the statement steps or resets.
Result<std::string_view> column_text_view(const PreparedStatement& stmt, int index);
using commands::is_valid_utf8;

} // namespace corvane::records
