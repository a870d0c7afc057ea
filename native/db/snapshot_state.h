#pragma once
// snapshot-state.json, beside the live database: whether automatic backups
// are on, the last daily snapshot, the last automatic-backup failure, and the
// three safety notices the start-up open leaves (a migration that lost
// records, one that ran without a verified safety snapshot, one that failed).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::db {

struct AutomaticBackupFailure {
    std::string occurrence_id;
    std::uint64_t at_unix = 0;
    std::string reason;
    bool operator==(const AutomaticBackupFailure&) const = default;
};

struct MigrationAlert {
    std::int64_t from_version = 0;
    std::int64_t to_version = 0;
    std::int64_t app_latest_migration = 0;
    std::int64_t students_before = -1;
    std::int64_t students_after = -1;
    std::int64_t sessions_before = -1;
    std::int64_t sessions_after = -1;
    std::optional<std::string> affected_table;
    std::optional<std::string> affected_invariant;
    std::uint64_t at_unix = 0;
    bool operator==(const MigrationAlert&) const = default;
};

struct SnapshotState {
    std::optional<std::uint64_t> last_daily_unix;
    std::optional<bool> scheduler_enabled; // absent means on
    std::optional<AutomaticBackupFailure> automatic_backup_failure;
    std::optional<MigrationAlert> migration_alert;
    std::optional<std::int64_t> unprotected_migration_version;
    std::optional<std::string> migration_failure;
    bool operator==(const SnapshotState&) const = default;
};

inline constexpr const char* kSnapshotStateFileName = "snapshot-state.json";

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_time_now();

// Held by whoever changes the state file, from before the load until after
// the save.
std::mutex& snapshot_state_lock();

// The file's text: two-space indentation, all six members in a fixed order,
// absent values as null, no final newline.
std::string serialize_snapshot_state(const SnapshotState& state);
// Nothing when the text breaks any reading rule.
std::optional<SnapshotState> parse_snapshot_state(const std::string& text);

// A missing, unreadable or invalid file reads as the default state.
SnapshotState load_snapshot_state(const std::filesystem::path& data_folder);
// A durable replacement of the file; the error is the system's text.
std::expected<void, std::string> save_snapshot_state(const std::filesystem::path& data_folder,
                                                     const SnapshotState& state);

} // namespace corvane::db
