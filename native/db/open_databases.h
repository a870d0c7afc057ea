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
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/startup_failure.h"
#include "db/db_state.h"
#include "db/migration_steps.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"
#include "platform/keychain.h"

namespace corvane::db {

inline constexpr const char* kLiveDatabaseName = "corvane.db";
inline constexpr const char* kDemoDatabaseName = "corvane_demo.db";
inline constexpr const char* kSnapshotsFolderName = "snapshots";

// What start-up is doing while it updates an existing database to this
// version, in the order it happens. Only a database that needs migrating
// goes through these; a new or current one opens without them. A large
// caseload can take minutes here, before any window exists, so whoever
// starts the application shows the user the text of each.
enum class StartupWork {
    SavingCopy, // evidence for the data-loss check and the pre-migration snapshot
    Updating,   // the migration steps
    Checking,   // the data-loss check
};

// The user-facing text of each kind of start-up work.
std::string_view startup_work_text(StartupWork work);

struct OpenDatabasesFailure {
    app::StartupFailureCause cause;
    int instance_lock_fd = -1; // handed back unchanged
};

struct OpenDatabasesOptions {
    std::filesystem::path data_dir;
    int instance_lock_fd = -1;
    platform::KeychainOps* keychain = nullptr; // bound to the account "database-key"
    // Writes the pre-migration snapshot; tests put a failing writer here.
    std::function<SnapshotWriteOutcome(const std::filesystem::path&, const std::filesystem::path&, const SnapshotKind&)>
        write_snapshot = db::write_snapshot;
    // The migration steps; tests inject their own.
    std::span<const MigrationStep> steps = migration_steps();
    // Told when each kind of start-up work begins (on the calling thread);
    // may be empty.
    std::function<void(StartupWork)> on_work;
};

std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> open_databases(const OpenDatabasesOptions& options);

// Whether a file name is a leftover of an interrupted restore:
// ".corvane-restore-source-" and 16 lower-case hexadecimal digits, optionally
// followed by "-wal", "-shm" or "-journal".
bool is_restore_leftover_name(std::string_view name);

} // namespace corvane::db
