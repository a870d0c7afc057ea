#include "records/sql.h"

#include <utility>

#include <fmt/format.h>

namespace corvane::records {

Failure sqlite_failure(sqlite3* db, int rc)
{
    Failure failure;
    failure.kind = FailureKind::Sqlite;
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    // The connection's last error belongs to this call only when the codes agree.
    if ((extended & 0xff) != (rc & 0xff)) extended = rc;
    failure.sqlite.code = rc & 0xff;
    failure.sqlite.extended_code = extended;
    const char* text = db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    failure.sqlite.message = text ? text : sqlite3_errstr(rc);
    failure.message = failure.sqlite.message;
    return failure;
}

Failure refused(std::string message)
{
    Failure failure;
    failure.kind = FailureKind::Refused;
    failure.message = std::move(message);
    return failure;
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        auto failure = sqlite_failure(db, rc);
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(failure));
    }
    return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::bind(int index, const SqlValue& value)
{
    int rc = std::visit(
        [&](const auto& v) -> int {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) return sqlite3_bind_null(stmt_, index);
            else if constexpr (std::is_same_v<V, std::int64_t>) return sqlite3_bind_int64(stmt_, index, v);
            else if constexpr (std::is_same_v<V, double>) return sqlite3_bind_double(stmt_, index, v);
            else return sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        },
        value);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(db_, rc));
    return {};
}

Result<void> Statement::bind_all(std::span<const SqlValue> values)
{
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt_))
        return std::unexpected(refused(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                                   values.size(), sqlite3_bind_parameter_count(stmt_))));
    for (std::size_t i = 0; i < values.size(); ++i)
        if (auto bound = bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
    return {};
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(sqlite_failure(db_, rc));
}

Result<void> Statement::run()
{
    for (;;) {
        auto stepped = step();
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) return {};
    }
}

Result<int> execute(sqlite3* db, std::string_view sql, std::span<const SqlValue> values)
{
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(values); !bound) return std::unexpected(std::move(bound.error()));
    if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
    return sqlite3_changes(db);
}

Result<Transaction> Transaction::begin(sqlite3* db, std::string_view begin_sql)
{
    if (auto begun = execute(db, begin_sql); !begun) return std::unexpected(std::move(begun.error()));
    return Transaction(db);
}

Transaction::~Transaction()
{
    // Roll back only while a transaction is still open: a failed COMMIT may
    // already have ended it.
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit()
{
    auto committed = execute(db_, "COMMIT");
    if (!committed) return std::unexpected(std::move(committed.error()));
    db_ = nullptr;
    return {};
}

std::string_view column_type_name(int sqlite_type)
{
    switch (sqlite_type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

Failure column_type_failure(sqlite3_stmt* stmt, int index)
{
    Failure failure;
    failure.kind = FailureKind::Conversion;
    const char* name = sqlite3_column_name(stmt, index);
    failure.message = fmt::format("Invalid column type {} at index: {}, name: {}",
                                  column_type_name(sqlite3_column_type(stmt, index)), index, name ? name : "");
    return failure;
}

Failure column_utf8_failure(sqlite3_stmt* stmt, int index)
{
    Failure failure;
    failure.kind = FailureKind::Conversion;
    const char* name = sqlite3_column_name(stmt, index);
    failure.message = fmt::format("Conversion error from type Text at index: {}, name: {}: invalid utf-8 sequence",
                                  index, name ? name : "");
    return failure;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

Result<std::string> column_text(sqlite3_stmt* stmt, int index)
{
    if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return std::unexpected(column_type_failure(stmt, index));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    std::string text(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
    if (!is_valid_utf8(text)) return std::unexpected(column_utf8_failure(stmt, index));
    return text;
}

} // namespace corvane::records
