/*
 * Runs the record commands' SQL and turns each error of the database layer into a Failure that
 * keeps the original error. Values are bound in prepare, rows come from step, and column text is
 * checked before a caller gets it. Transaction begins before the writes it covers; its commit and
 * destructor share the connection pointer, which a successful commit clears so that the destructor
 * does nothing.
 */
#include "records/sql.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace corvane::records {

Failure database_failure(db::SqliteError error)
{
    Failure failure;
    failure.kind = FailureKind::Database;
    // Copied before the error is moved into `database`, or the message would be read from a
    // moved-from string.
    failure.message = error.message;
    failure.database = std::move(error);
    return failure;
}

Failure refused(std::string message)
{
    Failure failure;
    failure.kind = FailureKind::Refused;
    failure.message = std::move(message);
    return failure;
}

Result<PreparedStatement> prepare(Connection& conn, std::string_view sql, std::span<const SqlValue> values)
{
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(database_failure(std::move(stmt.error())));
    if (auto bound = stmt->bind_all(values); !bound) return std::unexpected(database_failure(std::move(bound.error())));
    return std::move(*stmt);
}

Result<bool> step(PreparedStatement& stmt)
{
    auto stepped = stmt.step();
    if (!stepped) return std::unexpected(database_failure(std::move(stepped.error())));
    return *stepped;
}

Result<std::int64_t> run_statement(Connection& conn, std::string_view sql, std::span<const SqlValue> values)
{
    auto changed = db::execute(conn, sql, values);
    if (!changed) return std::unexpected(database_failure(std::move(changed.error())));
    return *changed;
}

namespace {
// One name serves at any depth, since SQLite resolves a repeated savepoint name to the most recent
// one.
constexpr const char* kNestedName = "corvane_command";
} // namespace

Result<Transaction> Transaction::begin(Connection& conn, std::string_view begin_sql)
{
    // Asked first because SQLite refuses BEGIN inside an open transaction; when nested,
    // `begin_sql` is not used.
    const bool nested = conn.in_transaction();
    const std::string sql = nested ? fmt::format("SAVEPOINT {}", kNestedName) : std::string(begin_sql);
    if (auto begun = conn.execute_batch(sql); !begun) return std::unexpected(database_failure(std::move(begun.error())));
    return Transaction(conn, nested);
}

Transaction::~Transaction()
{
    // Roll back only while a transaction is still open: a failed COMMIT may
    // already have ended it, and an error may have ended the enclosing one.
    if (!conn_ || !conn_->in_transaction()) return;
    // ROLLBACK TO undoes the writes but keeps the savepoint open, so RELEASE must follow to remove
    // it.
    if (nested_) (void)conn_->execute_batch(fmt::format("ROLLBACK TO {0}; RELEASE {0}", kNestedName));
    else (void)conn_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit()
{
    const std::string sql = nested_ ? fmt::format("RELEASE {}", kNestedName) : std::string("COMMIT");
    if (auto committed = conn_->execute_batch(sql); !committed)
        return std::unexpected(database_failure(std::move(committed.error())));
    // Cleared only on success, so a failed commit still leaves the destructor something to roll
    // back.
    conn_ = nullptr;
    return {};
}

Result<std::string> column_text(const PreparedStatement& stmt, int index)
{
    auto text = column_text_view(stmt, index);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

Result<std::string_view> column_text_view(const PreparedStatement& stmt, int index)
{
    auto text = stmt.column_text_view(index);
    if (!text) return std::unexpected(database_failure(std::move(text.error())));
    // SQLite does not check the encoding of the text it stores, so it is checked on reading.
    if (!is_valid_utf8(*text)) {
        const char* name = sqlite3_column_name(stmt.handle(), index);
        return std::unexpected(database_failure(db::layer_error(
            db::kLayerConversion,
            fmt::format("Conversion error from type Text at index: {}, name: {}: invalid utf-8 sequence", index,
                        name ? name : ""))));
    }
    return *text;
}

} // namespace corvane::records
