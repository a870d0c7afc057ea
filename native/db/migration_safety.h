#pragma once
// The live database's safety net around a migration at start-up: what is
// recorded before the runner starts, and the check afterwards that turns a
// confirmed loss of records into a migration alert in snapshot-state.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/durable_data.h"
#include "db/snapshot_state.h"

namespace corvane::db {

struct PreMigrationRecord {
    std::int64_t from_version = kUnknownSchemaVersion;
    std::int64_t students_before = -1; // -1: the count failed
    std::int64_t sessions_before = -1;
    std::optional<DurableEvidence> evidence; // nothing: capture failed, counts are the fallback
    bool snapshot_verified = false;          // set by the caller once its snapshot validated
};

// Counts students and sessions and captures the durable evidence, writing
// what could not be recorded to standard error.
PreMigrationRecord record_pre_migration(Connection& live, std::int64_t from_version);

struct DataLossFinding {
    std::string table;
    std::string invariant;
};

// A drop in students (checked first) or sessions between two known counts.
std::optional<DataLossFinding> row_count_drop_fallback(std::int64_t students_before, std::int64_t students_after,
                                                       std::int64_t sessions_before, std::int64_t sessions_after);

// After the runner succeeded: verifies the evidence (or falls back to the
// counts) and, on a loss, publishes the alert under snapshot_state_lock.
// The error is the start-up failure message for an alert that could not be
// saved; a loss whose alert was saved is not an error.
std::expected<void, std::string> check_migration_data_loss(Connection& live, const std::filesystem::path& data_folder,
                                                           PreMigrationRecord before);

} // namespace corvane::db
