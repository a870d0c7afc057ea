#pragma once
// A failure reported by SQLite, kept with its primary and extended result
// codes so that callers can map it (locked, constraint, corruption, ...).
#include <string>

struct sqlite3;

namespace corvane::db {

struct SqliteError {
    int code = 0;          // primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...)
    int extended_code = 0; // extended result code
    std::string message;   // sqlite3_errmsg text or our own description
    int system_errno = 0;  // the operating system's error behind it, when SQLite kept one
};

} // namespace corvane::db
