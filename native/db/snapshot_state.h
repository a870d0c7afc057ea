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
#include <utility>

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

// The state a change starts from. A file that is there but cannot be read as
// a state is first renamed to "snapshot-state.json.invalid" (or ".invalid-1",
// ".invalid-2", ... when that is taken): the change then starts from the
// default without overwriting what the file held, a migration alert above
// all. A file that cannot be set aside refuses the change. Call with
// snapshot_state_lock held.
std::expected<SnapshotState, std::string> load_snapshot_state_for_change(const std::filesystem::path& data_folder);

// One load, change and save of the file under snapshot_state_lock. The load
// is the plain file: a failure kept only in this process is not written out
// by an unrelated change.
template <class Change>
std::expected<void, std::string> change_snapshot_state(const std::filesystem::path& data_folder, Change&& change)
{
    std::lock_guard lock(snapshot_state_lock());
    auto state = load_snapshot_state_for_change(data_folder);
    if (!state) return std::unexpected(state.error());
    std::forward<Change>(change)(*state);
    return save_snapshot_state(data_folder, *state);
}

// What a failure record does to lastDailyUnix: nothing (no value), set it to
// null (a value holding nothing), or set it to a time.
using LastDailyReplacement = std::optional<std::optional<std::uint64_t>>;

// A failure kept in this process, so that Settings and the scheduler still
// see it when it could not be written to the file (a full disk, a read-only
// or unresolvable data folder). It is never written to disk.
struct AutomaticBackupFallback {
    AutomaticBackupFailure failure;
    LastDailyReplacement last_daily;
    bool operator==(const AutomaticBackupFallback&) const = default;
};

// The kept failure of the data folder; the empty path stands for a data
// folder that could not be resolved.
std::optional<AutomaticBackupFallback> automatic_backup_fallback(const std::filesystem::path& data_folder);

// Drops the kept failures of the folder and of the unresolvable folder, once
// a verified daily snapshot has been recorded.
void forget_automatic_backup_fallback(const std::filesystem::path& data_folder);

// The file's state with this process's kept failure of the folder applied.
SnapshotState load_effective_snapshot_state(const std::filesystem::path& data_folder);

// Records an automatic-backup failure: first in this process, then in the
// file. Never fails; what cannot be saved is reported on standard error and
// stays visible through the process's record. No folder: the data folder
// could not be resolved.
void record_automatic_backup_failure(const std::optional<std::filesystem::path>& data_folder, const std::string& reason,
                                     LastDailyReplacement last_daily = std::nullopt);

// Removes the migration alert after a restore went back to a database from
// before the migration that raised it. A failed save is only reported: the
// restore itself succeeded.
void clear_migration_alert_after_restore(const std::filesystem::path& data_folder);

} // namespace corvane::db
