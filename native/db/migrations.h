#pragma once
// Brings a connection up to the newest schema: every step above the stored
// version runs in its own transaction together with its version record.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "db/connection.h"
#include "db/migration_steps.h"

namespace corvane::db {

// The statement that creates the version table, outside any transaction.
inline constexpr const char* kCreateSchemaVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "            version INTEGER PRIMARY KEY,\n"
    "            applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    "        );";

// The stored version (0 when no step has run yet).
inline constexpr const char* kSchemaVersionQuery = "SELECT COALESCE(MAX(version), 0) FROM schema_version";

// The stored version without creating anything: 0 without the table; nothing
// when the database cannot be read.
std::optional<std::int64_t> read_schema_version(Connection& conn);

std::expected<void, SqliteError> run_migrations(Connection& conn);
// The same runner over another step table (tests inject failing steps).
std::expected<void, SqliteError> run_migrations(Connection& conn, std::span<const MigrationStep> steps);

} // namespace corvane::db
