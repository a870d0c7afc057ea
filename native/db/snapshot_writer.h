#pragma once
// Writing one snapshot (a complete copy of a database, keyed with this
// computer's key like the database itself), checking a snapshot or backup
// before it is trusted, and removing one that failed the check.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/snapshot_files.h"

namespace corvane::db {

struct SnapshotWriteOutcome {
    enum class Status {
        Durable,             // published, and its directory entry synced
        PublishedNotDurable, // complete and in place, but the folder sync failed
        Failed,              // nothing published, no staging file left
    };
    Status status = Status::Failed;
    std::filesystem::path path; // Durable and PublishedNotDurable
    std::string error;          // PublishedNotDurable (the sync error) and Failed

    bool durable() const { return status == Status::Durable; }
    // The text callers log or show for any outcome other than Durable.
    std::string failure_text() const;
};

struct BackupSummary {
    std::int64_t schema_version = 0;
    std::int64_t students = 0;
    std::int64_t sessions = 0;
};

// Copies the database at `database_path` into a new snapshot of `kind` in
// `snapshots_folder` (which must exist). Blocks until done.
SnapshotWriteOutcome write_snapshot(const std::filesystem::path& database_path,
                                    const std::filesystem::path& snapshots_folder, const SnapshotKind& kind);

// Why a copy of a database of `database_size` bytes must not be written to a
// file system with `available` bytes free (a copy must leave 2 GiB spare).
// How long one snapshot copy may run before it gives up.
inline constexpr std::chrono::minutes kSnapshotCopyLimit{30};

// What a copy answers when the database file itself is damaged (a page that
// no longer reads back): no copy of it can be made, only an older one put back.
inline constexpr const char* kDamagedDatabaseText =
    "Corvane's database file is damaged: part of it can no longer be read, so it could not be backed up. Restore "
    "your records from the most recent snapshot in Settings › Privacy & Data (or from a backup file with Restore…), "
    "then back up again.";

// Whether the file's pages fail SQLite's quick check, or cannot be read at
// all; a busy or locked database is not damaged.
bool database_is_damaged(Connection& conn);

// Copies every page of `source`'s main database into `destination`'s, a few
// pages at a time so that writers on the source are not held up, and gives up
// once `limit` has passed. While the copy pauses between its steps, the
// pages it has copied are written to the destination's file on a helper
// thread. A copy that stops on a damaged source answers
// kDamagedDatabaseText and logs the database's own error.
std::expected<void, std::string> copy_database_pages(Connection& source, Connection& destination,
                                                     std::chrono::steady_clock::duration limit);

// How long the page copies of this process have paused between their steps,
// as the clock measured it (the system may wake a pause late); for the
// benchmarks, which set the pacing apart from the work.
std::chrono::steady_clock::duration copy_pauses_taken();

std::optional<std::string> free_space_shortfall(std::uint64_t database_size, std::uint64_t available);

// Publishes `staged` under the first free name of `kind` within the next
// minute, as a hard link that never replaces an existing file.
std::expected<std::filesystem::path, std::string> claim_snapshot_name(Connection& clock,
                                                                      const std::filesystem::path& snapshots_folder,
                                                                      const SnapshotKind& kind,
                                                                      const std::filesystem::path& staged);

// Opens the file read-only with this computer's key and validates it.
std::expected<BackupSummary, std::string> validate_backup_file(const std::filesystem::path& path);
std::expected<BackupSummary, std::string> validate_backup_database(Connection& conn);

// Removes a snapshot that failed validation; always a failure text: the
// reason, one space, and whether the removal itself was durable.
std::string remove_invalid_snapshot(const std::filesystem::path& path, const std::string& reason);

std::expected<bool, std::string> has_settings_table(Connection& conn);

// Takes the file out of WAL mode and deletes the retired sign-in credentials
// with secure deletion, so their bytes are overwritten in the file itself.
std::expected<void, std::string> retire_oauth_credentials(Connection& conn);

// Start-up clean-up: removes retired credential rows from every snapshot in
// the folder that still holds some. Never fails; reports on standard error.
void retire_oauth_rows_in_snapshots(const std::filesystem::path& folder);

} // namespace corvane::db
