#pragma once
// The migration steps as data: versions 1 to 57 in ascending order. The
// runner applies each step above the stored version in its own transaction
// together with its version record.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "db/sqlite_error.h"

namespace corvane::db {

struct MigrationStep {
    std::uint64_t version;
    std::string_view name;
    std::expected<void, SqliteError> (*apply)(sqlite3* db);
};

inline constexpr std::uint64_t kLatestMigration = 57;

// The step that deletes retired credentials: the runner clears their bytes from
// the write-ahead log after it, and the durable-data check knows its rewrite.
inline constexpr std::uint64_t kCredentialRetirementStep = 28;

std::span<const MigrationStep> migration_steps();

} // namespace corvane::db
