/*
 * Wraps an SQLite handle and its statements so that each is closed or finalized by its owner and
 * failures come back as SqliteError values. A statement is prepared by the Connection, bound,
 * stepped and read through PreparedStatement, and on release either returns to the connection's
 * cache or is finalized. The cache holds only idle statements: one in use has been taken out of
 * the map. The free helpers at the end run that whole sequence for a single statement.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

namespace corvane::db {

namespace {

// Prepared statements kept per connection; beyond this the cache is emptied
// and filled again, which only costs a re-prepare.
constexpr std::size_t kStatementCacheCapacity = 64;

} // namespace

// Primary code 0 marks the failure as not SQLite's own, which sends db_error_from_sqlite past its
// switch to look at the extended_code.
SqliteError layer_error(LayerFailure failure, std::string message)
{
    return SqliteError{0, static_cast<int>(failure), std::move(message)};
}

SqliteError error_from_connection(sqlite3* db, int rc)
{
    SqliteError error;
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    // Only the low bytes are compared, since rc may be the primary code while the handle holds the
    // extended one: 2067 and 19 match, and the more detailed 2067 is kept.
    if ((extended & 0xff) == (rc & 0xff) && db) {
        error.extended_code = extended;
        error.message = sqlite3_errmsg(db);
    } else {
        // The handle's code is stale when the call failed before touching it
        // (for example a misuse refused up front): describe the code itself.
        error.extended_code = rc;
        error.message = sqlite3_errstr(rc);
    }
    error.code = error.extended_code & 0xff;
    // Tells a full disk (ENOSPC) apart from other I/O errors of one code.
    if (db) error.system_errno = sqlite3_system_errno(db);
    return error;
}

// ---- PreparedStatement ----

PreparedStatement::PreparedStatement(Connection* owner, sqlite3_stmt* stmt, std::string cache_key, bool cached)
    : owner_(owner), stmt_(stmt), cache_key_(std::move(cache_key)), cached_(cached)
{
}

// The source is left with a null statement, so its release() does nothing and the statement is
// given back or finalized once.
PreparedStatement::PreparedStatement(PreparedStatement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      cache_key_(std::move(other.cache_key_)), cached_(other.cached_)
{
}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far must go back or be finalized before its pointer is
        // overwritten, or it would leak.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_key_ = std::move(other.cache_key_);
        cached_ = other.cached_;
    }
    return *this;
}

PreparedStatement::~PreparedStatement() { release(); }

void PreparedStatement::release()
{
    if (!stmt_) return;
    if (cached_ && owner_) {
        // Reset comes first because SQLite refuses new bindings on a statement that is still
        // running, and an unfinished read would keep its read transaction open. Clearing the
        // bindings keeps old values from showing up in the next use.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        owner_->return_to_cache(std::move(cache_key_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    owner_ = nullptr;
}

std::expected<void, SqliteError> PreparedStatement::bind(int index, const SqlValue& value)
{
    int count = sqlite3_bind_parameter_count(stmt_);
    if (index < 1 || index > count)
        return std::unexpected(layer_error(kLayerOther, fmt::format("Invalid parameter index: {}", index)));
    // SQLITE_TRANSIENT makes SQLite copy text and blobs during the call, so the value may be
    // destroyed before the statement is stepped.
    int rc = std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt_, index);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt_, index, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt_, index, v);
            else if constexpr (std::is_same_v<T, std::string>)
                return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else return sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT);
        },
        value);
    if (rc != SQLITE_OK) return std::unexpected(error_from_connection(sqlite3_db_handle(stmt_), rc));
    return {};
}

// The count has to match exactly because SQLite reads an unbound parameter as NULL and would run
// without complaint. SQLite reports the largest parameter number, so a statement that uses ?1
// twice needs one value.
std::expected<void, SqliteError> PreparedStatement::bind_all(std::span<const SqlValue> values)
{
    int count = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<std::size_t>(count) != values.size())
        return std::unexpected(layer_error(
            kLayerOther, fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), count)));
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto bound = bind(static_cast<int>(i + 1), values[i]);
        if (!bound) return bound;
    }
    return {};
}

std::expected<bool, SqliteError> PreparedStatement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_from_connection(sqlite3_db_handle(stmt_), rc));
}

// One step is enough, as a statement without rows finishes on its first. The change count belongs
// to the connection's latest INSERT, UPDATE or DELETE, so it is read before anything else can run
// there.
std::expected<std::int64_t, SqliteError> PreparedStatement::run()
{
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    if (*stepped) return std::unexpected(layer_error(kLayerOther, "Execute returned results - did you mean to call query?"));
    return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

int PreparedStatement::column_count() const { return sqlite3_column_count(stmt_); }

// Ask this before a typed read of a column that may be NULL: the typed reads refuse NULL as a
// conversion failure.
bool PreparedStatement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

namespace {

const char* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

} // namespace

// Checks the stored type before any sqlite3_column_* read, because those convert silently: the
// text "abc" read as an integer would come back as 0. It needs a current row, so step() must have
// returned true.
std::expected<void, SqliteError> PreparedStatement::check_column(int index, std::initializer_list<int> types) const
{
    if (index < 0 || index >= sqlite3_column_count(stmt_))
        return std::unexpected(layer_error(kLayerConversion, fmt::format("Invalid column index: {}", index)));
    int type = sqlite3_column_type(stmt_, index);
    for (int wanted : types)
        if (type == wanted) return {};
    const char* name = sqlite3_column_name(stmt_, index);
    return std::unexpected(layer_error(
        kLayerConversion, fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index, name ? name : "")));
}

std::expected<std::int64_t, SqliteError> PreparedStatement::column_int64(int index) const
{
    if (auto ok = check_column(index, {SQLITE_INTEGER}); !ok) return std::unexpected(ok.error());
    return sqlite3_column_int64(stmt_, index);
}

std::expected<double, SqliteError> PreparedStatement::column_double(int index) const
{
    // Integers are accepted too, since a whole number such as 3 can be stored as INTEGER; SQLite
    // widens it to 3.0.
    if (auto ok = check_column(index, {SQLITE_FLOAT, SQLITE_INTEGER}); !ok) return std::unexpected(ok.error());
    return sqlite3_column_double(stmt_, index);
}

std::expected<std::string, SqliteError> PreparedStatement::column_text(int index) const
{
    auto text = column_text_view(index);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

std::expected<std::string_view, SqliteError> PreparedStatement::column_text_view(int index) const
{
    if (auto ok = check_column(index, {SQLITE_TEXT}); !ok) return std::unexpected(ok.error());
    // The text is fetched before its size, so that the byte count describes the UTF-8 form. Using
    // the size instead of a terminator keeps text with an embedded NUL whole.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    if (!text) return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(size));
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_))
{
    // A moved-from map may still hold entries; clearing it stops the source from finalizing
    // statements that now belong here.
    other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        other.cache_.clear();
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close()
{
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) {
        // close_v2 defers the close until any statement still out is
        // finalized, so a forgotten statement cannot leak the handle.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

std::expected<void, SqliteError> Connection::close_checked()
{
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (!db_) return {};
    // Unlike close_v2, sqlite3_close refuses with SQLITE_BUSY while a statement is still out,
    // which is what makes the failure visible. The idle statements were finalized above so they
    // cannot cause it; after a refusal the cache simply fills again.
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) return std::unexpected(error_from_connection(db_, rc)); // still open and usable
    db_ = nullptr;
    return {};
}

// Autocommit is off between BEGIN and COMMIT or ROLLBACK. SQLite turns it back on when an error
// rolls the transaction back by itself, which is how lock_database notices an import that was
// undone.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::expected<void, SqliteError> Connection::execute_batch(std::string_view sql)
{
    if (sql.find('\0') != std::string_view::npos)
        return std::unexpected(layer_error(kLayerOther, "SQL text contains a NUL byte"));
    // The copy supplies the terminating NUL that the length -1 below relies on; a string_view need
    // not have one.
    std::string text(sql);
    const char* tail = text.c_str();
    while (tail && *tail) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, -1, &stmt, &next);
        // Stops at the first failure. Statements that already ran keep their effect unless the
        // batch or its caller opened a transaction.
        if (rc != SQLITE_OK) return std::unexpected(error_from_connection(db_, rc));
        tail = next;
        if (!stmt) continue; // white space or a comment
        do {
            rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            // The error is taken before finalize, another call on the same handle that could
            // change what it reports.
            auto error = error_from_connection(db_, rc);
            sqlite3_finalize(stmt);
            return std::unexpected(std::move(error));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

std::expected<sqlite3_stmt*, SqliteError> Connection::prepare_raw(std::string_view sql)
{
    if (sql.find('\0') != std::string_view::npos)
        return std::unexpected(layer_error(kLayerOther, "SQL text contains a NUL byte"));
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_from_connection(db_, rc));
    if (!stmt) return std::unexpected(layer_error(kLayerOther, "SQL text holds no statement"));
    const char* end = sql.data() + sql.size();
    // Only semicolons and blanks may follow the first statement. For "SELECT 1; SELECT 2" the scan
    // meets the second S, finalizes the first statement and refuses the text, so nothing is
    // silently left unrun.
    for (; tail && tail < end; ++tail) {
        char c = *tail;
        if (c == ';' || c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
        sqlite3_finalize(stmt);
        return std::unexpected(layer_error(kLayerOther, "Multiple statements provided"));
    }
    return stmt;
}

// Taking the entry out of the map keeps two users from sharing one statement; a second request for
// the same text meanwhile prepares another. The key is the exact text, so a different spacing
// counts as a different statement.
std::expected<PreparedStatement, SqliteError> Connection::prepare_cached(std::string_view sql)
{
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
        sqlite3_stmt* stmt = it->second;
        cache_.erase(it);
        return PreparedStatement(this, stmt, std::move(key), true);
    }
    auto stmt = prepare_raw(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return PreparedStatement(this, *stmt, std::move(key), true);
}

std::expected<PreparedStatement, SqliteError> Connection::prepare(std::string_view sql)
{
    auto stmt = prepare_raw(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return PreparedStatement(this, *stmt, {}, false);
}

// A statement can outlive close(), which leaves db_ null; finalizing it here lets the deferred
// close complete. At 64 idle statements the cache is emptied first, so it then holds just the
// returned one.
void Connection::return_to_cache(std::string key, sqlite3_stmt* stmt)
{
    if (!db_) {
        sqlite3_finalize(stmt);
        return;
    }
    if (cache_.size() >= kStatementCacheCapacity) {
        for (auto& [sql, cached] : cache_) sqlite3_finalize(cached);
        cache_.clear();
    }
    auto [it, inserted] = cache_.emplace(std::move(key), stmt);
    if (!inserted) sqlite3_finalize(stmt); // the same text was prepared twice while both were out
}

// ---- helpers ----

std::expected<std::int64_t, SqliteError> execute(Connection& conn, std::string_view sql, std::span<const SqlValue> params)
{
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return std::unexpected(bound.error());
    return stmt->run();
}

std::expected<std::string, SqliteError> query_text(Connection& conn, std::string_view sql)
{
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(layer_error(kLayerOther, "Query returned no rows"));
    return stmt->column_text(0);
}

std::expected<std::int64_t, SqliteError> query_int64(Connection& conn, std::string_view sql, std::span<const SqlValue> params)
{
    // Only the first row is read; release() resets the statement, so further rows do not hold it
    // open. A NULL answer, such as max() over an empty table, is a conversion failure and not 0.
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(layer_error(kLayerOther, "Query returned no rows"));
    return stmt->column_int64(0);
}

} // namespace corvane::db
