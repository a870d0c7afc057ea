#pragma once
// Opening and keying any database file of the application: the live and demo
// databases, snapshots, backups and restore candidates all go through
// open_connection.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "db/connection.h"
#include "base/key_material.h"

namespace corvane::db {

enum class OpenMode : std::uint8_t {
    ReadWriteCreate = 0,   // live and demo databases: creates folders, foreign keys on, WAL
    ReadOnly = 1,          // snapshot sources, backup validation, restore previews
    CreateNew = 2,         // snapshot staging files: the file must not exist yet
    ReadWriteExisting = 3, // restore candidates, re-keying backups, cleaning snapshots
};

// The key of an open: absent uses this computer's cached key; a raw key is
// used as the page key directly; a passphrase goes through SQLCipher's key
// derivation.
struct RawKey {
    DatabaseKey key;
};
struct Passphrase {
    SecretText text;
};
using KeySource = std::variant<std::monostate, RawKey, Passphrase>;

enum class DbOpenErrorKind : std::uint8_t {
    CreateDirectory = 0,
    AlreadyExists = 1,
    Io = 2,
    Sqlite = 3,
    Configure = 4,
    NoKey = 5,
    Unlock = 6,
};

struct DbOpenError {
    DbOpenErrorKind kind = DbOpenErrorKind::Sqlite;
    std::string io_message;      // CreateDirectory, Io
    int io_errno = 0;            // CreateDirectory, Io: the operating system's error number
    std::filesystem::path path;  // AlreadyExists
    SqliteError sqlite;          // Sqlite, Configure, Unlock

    // The SQLite error of the three variants that carry one, else null.
    const SqliteError* sqlite_error() const;
};

// "Failed to create database directory: {}", "{} already exists", the I/O
// text, the SQLite text, "Failed to configure database: {}", "No database key
// is available", "Failed to unlock database: {}".
std::string fmt_db_open_error(const DbOpenError& error);
// As the start-up failure screen shows it: the SQLite variant as "Failed to
// open database at {path}: {error}", every other variant as its own text.
std::string describe_db_open_error(const DbOpenError& error, const std::filesystem::path& path);

std::expected<Connection, DbOpenError> open_connection(const std::filesystem::path& path, OpenMode mode,
                                                       const KeySource& key = {});

// Pins SQLCipher 4 defaults for the process, once; the recorded error (if the
// pin failed) makes every later open fail.
const std::optional<std::string>& pin_cipher_defaults();

// Closes the open descriptor (when one is given, >= 0), then removes the file
// and its "-wal", "-shm" and "-journal" side files; every error is ignored.
void discard_database_file(int open_descriptor, const std::filesystem::path& path);

} // namespace corvane::db
