#pragma once
// Turns the application data folder into a ready DbState: refuses an
// unencrypted database, recovers or creates the database key in the
// keychain, opens and keys the live database, tidies what interrupted
// snapshot and restore work left behind, protects the data with a verified
// pre-migration snapshot, migrates, checks that the migration lost nothing,
// and opens (recreating it if it was made under another key) and migrates the
// demo database. Every failure is one start-up failure kind.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/startup_failure.h"
#include "db/db_state.h"
#include "db/migration_steps.h"
#include "platform/keychain.h"

namespace corvane::db {

inline constexpr const char* kLiveDatabaseName = "corvane.db";
inline constexpr const char* kDemoDatabaseName = "corvane_demo.db";
inline constexpr const char* kSnapshotsFolderName = "snapshots";

// What the start-up open records when a migration lost records.
struct MigrationAlertRecord {
    std::uint64_t at_unix = 0;
    std::int64_t from_version = 0;
    std::int64_t to_version = 0;
    std::int64_t app_latest_migration = static_cast<std::int64_t>(kLatestMigration);
    std::int64_t students_before = -1;
    std::int64_t students_after = -1;
    std::int64_t sessions_before = -1;
    std::int64_t sessions_after = -1;
    std::string affected_table;
    std::string affected_invariant;
};

// A loss found by the data-loss check or by the row-count fallback.
struct DataLossViolation {
    std::string table;
    std::string invariant; // "MissingIdentity", "CriticalValueChanged" or "RowCountDrop"
};

// The snapshot files and the snapshot state, as the start-up open uses them.
// Each snapshot-state change is one load, change and save under the
// process-wide snapshot state lock.
class StartupDataServices {
public:
    virtual ~StartupDataServices() = default;

    virtual void remove_leftover_snapshot_staging(const std::filesystem::path& folder) = 0;
    virtual void retire_oauth_rows_in_snapshots(const std::filesystem::path& folder) = 0;
    // A durable pre-migration snapshot of the live file labelled with the
    // version (the largest 64-bit value when unknown): its path, or why not.
    virtual std::expected<std::filesystem::path, std::string> write_pre_migration_snapshot(
        const std::filesystem::path& live_path, const std::filesystem::path& snapshots_dir, std::int64_t version) = 0;
    virtual bool validate_backup_file(const std::filesystem::path& path) = 0;

    virtual std::expected<void, std::string> record_unprotected_migration(bool unprotected) = 0;
    virtual std::expected<void, std::string> record_migration_failure(std::optional<std::string> failure) = 0;
    virtual std::expected<void, std::string> publish_migration_alert(const MigrationAlertRecord& alert) = 0;
};

struct OpenDatabasesFailure {
    app::StartupFailureCause cause;
    int instance_lock_fd = -1; // handed back unchanged
};

struct OpenDatabasesOptions {
    std::filesystem::path data_dir;
    int instance_lock_fd = -1;
    platform::KeychainOps* keychain = nullptr; // bound to the account "database-key"
    StartupDataServices* services = nullptr;
    // The migration steps; tests inject their own.
    std::span<const MigrationStep> steps = migration_steps();
};

std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> open_databases(const OpenDatabasesOptions& options);

// Whether a file name is a leftover of an interrupted restore:
// ".corvane-restore-source-" and 16 lower-case hexadecimal digits, optionally
// followed by "-wal", "-shm" or "-journal".
bool is_restore_leftover_name(std::string_view name);

// Without a drop: nothing; otherwise the table ("students" first, then
// "sessions") and the invariant "RowCountDrop". Negative counts are unknown.
std::optional<DataLossViolation> row_count_drop_fallback(std::int64_t students_before, std::int64_t students_after,
                                                         std::int64_t sessions_before, std::int64_t sessions_after);

} // namespace corvane::db
