#include "db/open_connection.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/private_files.h"

namespace corvane::db {

const SqliteError* DbOpenError::sqlite_error() const
{
    switch (kind) {
    case DbOpenErrorKind::Sqlite:
    case DbOpenErrorKind::Configure:
    case DbOpenErrorKind::Unlock: return &sqlite;
    default: return nullptr;
    }
}

std::string fmt_db_open_error(const DbOpenError& error)
{
    switch (error.kind) {
    case DbOpenErrorKind::CreateDirectory: return fmt::format("Failed to create database directory: {}", error.io_message);
    case DbOpenErrorKind::AlreadyExists: return fmt::format("{} already exists", error.path.string());
    case DbOpenErrorKind::Io: return error.io_message;
    case DbOpenErrorKind::Sqlite: return error.sqlite.message;
    case DbOpenErrorKind::Configure: return fmt::format("Failed to configure database: {}", error.sqlite.message);
    case DbOpenErrorKind::NoKey: return "No database key is available";
    case DbOpenErrorKind::Unlock: return fmt::format("Failed to unlock database: {}", error.sqlite.message);
    }
    return error.sqlite.message;
}

std::string describe_db_open_error(const DbOpenError& error, const std::filesystem::path& path)
{
    if (error.kind == DbOpenErrorKind::Sqlite)
        return fmt::format("Failed to open database at {}: {}", path.string(), error.sqlite.message);
    return fmt_db_open_error(error);
}

namespace {

DbOpenError open_error(DbOpenErrorKind kind, SqliteError sqlite)
{
    DbOpenError error;
    error.kind = kind;
    error.sqlite = std::move(sqlite);
    return error;
}

DbOpenError io_error(DbOpenErrorKind kind, const std::error_code& code)
{
    DbOpenError error;
    error.kind = kind;
    error.io_message = fmt::format("{} (os error {})", code.message(), code.value());
    if (code.category() == std::generic_category() || code.category() == std::system_category()) error.io_errno = code.value();
    return error;
}

constexpr int kBusyTimeoutMs = 5000;

int open_flags(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ReadOnly: return SQLITE_OPEN_READONLY;
    case OpenMode::ReadWriteExisting: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    case OpenMode::ReadWriteCreate:
    case OpenMode::CreateNew: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    }
    return SQLITE_OPEN_READONLY;
}

struct PinOutcome {
    std::once_flag once;
    std::optional<std::string> error;
};

PinOutcome& pin_outcome()
{
    static PinOutcome outcome;
    return outcome;
}

// Applies the key through the codec interface: the key bytes never become
// part of an SQL text, so no quoting can go wrong and no statement text with
// the key is kept by the library.
int apply_key(sqlite3* db, const SecretText& key_text)
{
    return sqlite3_key_v2(db, "main", key_text.data(), static_cast<int>(key_text.size()));
}

} // namespace

const std::optional<std::string>& pin_cipher_defaults()
{
    auto& outcome = pin_outcome();
    std::call_once(outcome.once, [&] {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            outcome.error = fmt::format("cannot pin SQLCipher defaults: {}", error_from_connection(db, rc).message);
            sqlite3_close_v2(db);
            return;
        }
        char* message = nullptr;
        rc = sqlite3_exec(db, "PRAGMA cipher_default_compatibility = 4", nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            outcome.error = fmt::format("cannot pin SQLCipher defaults: {}", message ? message : sqlite3_errstr(rc));
        }
        sqlite3_free(message);
        sqlite3_close_v2(db);
    });
    return outcome.error;
}

std::expected<Connection, DbOpenError> open_connection(const std::filesystem::path& path, OpenMode mode, const KeySource& key)
{
    // A NUL byte would silently cut the path short in every system call, so
    // it is refused before anything is created on disk.
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos)
        return std::unexpected(open_error(DbOpenErrorKind::Sqlite, layer_error(kLayerOther, "nul byte found in provided data at position: " +
                                                                                               std::to_string(native.find('\0')))));

    // A database file holds student records: one this call creates is the
    // owner's alone, and SQLite gives its journal, -wal and -shm files the
    // same mode as the database file.
    bool remove_on_failure = false;
    if (mode == OpenMode::ReadWriteCreate) {
        if (path.has_parent_path()) {
            if (auto made = platform::create_private_folders(path.parent_path()); !made)
                return std::unexpected(io_error(DbOpenErrorKind::CreateDirectory, made.error()));
        }
        // Made empty here, so that SQLite opens it rather than creating it
        // with its own default mode; when this fails, SQLite's open reports why.
        int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::kPrivateFileMode);
        if (fd >= 0) {
            ::close(fd);
            remove_on_failure = true;
        }
    } else if (mode == OpenMode::CreateNew) {
        int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::kPrivateFileMode);
        if (fd < 0) {
            int err = errno;
            if (err == EEXIST) {
                DbOpenError error;
                error.kind = DbOpenErrorKind::AlreadyExists;
                error.path = path;
                return std::unexpected(std::move(error));
            }
            return std::unexpected(io_error(DbOpenErrorKind::Io, std::error_code(err, std::generic_category())));
        }
        ::close(fd);
        remove_on_failure = true;
    }

    auto remove_created_file = [&] {
        if (!remove_on_failure) return;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &raw, open_flags(mode), nullptr);
    if (rc != SQLITE_OK) {
        auto error = error_from_connection(raw, rc);
        sqlite3_close_v2(raw);
        if (mode == OpenMode::CreateNew) remove_created_file();
        return std::unexpected(open_error(DbOpenErrorKind::Sqlite, std::move(error)));
    }
    Connection conn(raw);
    // Another connection (a snapshot reader, a second copy) may hold the
    // write lock briefly; wait for it instead of failing at once.
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Until the key is proven, closing must not checkpoint: a checkpoint
    // copies pages left in the write-ahead log into the file whatever the key,
    // so a start with the wrong key would rewrite records it cannot read.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    auto fail_unlock = [&](SqliteError error) {
        conn.close();
        remove_created_file();
        return std::unexpected(open_error(DbOpenErrorKind::Unlock, std::move(error)));
    };

    if (const auto& pin_error = pin_cipher_defaults())
        return fail_unlock(SqliteError{SQLITE_MISUSE, SQLITE_MISUSE, *pin_error});

    SecretText key_text;
    if (const auto* passphrase = std::get_if<Passphrase>(&key)) {
        key_text = passphrase->text;
    } else if (const auto* raw_key = std::get_if<RawKey>(&key)) {
        key_text = raw_key_literal(raw_key->key);
    } else {
        std::optional<DatabaseKey> cached = cached_database_key();
        if (!cached) {
            conn.close();
            remove_created_file();
            DbOpenError error;
            error.kind = DbOpenErrorKind::NoKey;
            return std::unexpected(std::move(error));
        }
        key_text = raw_key_literal(*cached);
    } // the cached copy wipes itself here

    rc = apply_key(conn.handle(), key_text);
    key_text.clear();
    if (rc != SQLITE_OK) return fail_unlock(error_from_connection(conn.handle(), rc));

    // The first read of the file proves the key: a wrong key shows as "file
    // is not a database".
    auto proven = query_int64(conn, "SELECT count(*) FROM sqlite_master");
    if (!proven) return fail_unlock(proven.error());
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);

    if (mode == OpenMode::ReadWriteCreate) {
        auto configured = conn.execute_batch("PRAGMA foreign_keys = ON;\n         PRAGMA journal_mode = WAL;");
        if (!configured) {
            conn.close();
            return std::unexpected(open_error(DbOpenErrorKind::Configure, configured.error()));
        }
    }
    return conn;
}

void discard_database_file(int open_descriptor, const std::filesystem::path& path)
{
    if (open_descriptor >= 0) ::close(open_descriptor);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path side = path;
        side += suffix;
        std::filesystem::remove(side, ignored);
    }
}

} // namespace corvane::db
