#pragma once
// Snapshot files and what their names say: the kind that caused a snapshot,
// the UTC stamp it was taken at, the snapshots folder, the pruning of daily
// snapshots and the start-up sweep of staging files an interrupted run left.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace corvane::db {

struct SnapshotKind {
    enum class Type { Daily, Manual, PreMigration, PreRestore };
    Type type = Type::Daily;
    // Only for PreMigration: the schema version before migrating
    // (kUnknownSchemaVersion when it could not be read).
    std::int64_t schema_version = 0;

    static SnapshotKind daily() { return {Type::Daily, 0}; }
    static SnapshotKind manual() { return {Type::Manual, 0}; }
    static SnapshotKind pre_migration(std::int64_t version) { return {Type::PreMigration, version}; }
    static SnapshotKind pre_restore() { return {Type::PreRestore, 0}; }
    bool operator==(const SnapshotKind&) const = default;
};

// "daily", "manual", "preMigration" or "preRestore".
std::string_view snapshot_class_name(const SnapshotKind& kind);

// YYYYMMDDTHHMMSSZ, 16 ASCII bytes; digits are not checked against the calendar.
bool is_snapshot_stamp(std::string_view text);

std::string snapshot_file_name(const SnapshotKind& kind, std::string_view stamp);

struct ParsedSnapshotName {
    SnapshotKind kind;
    std::string stamp;
    bool operator==(const ParsedSnapshotName&) const = default;
};
// Recognises exactly the names snapshot_file_name produces.
std::optional<ParsedSnapshotName> parse_snapshot_file_name(std::string_view name);

// SQLite's clock moved forward by `offset_seconds`, as a stamp.
std::expected<std::string, std::string> snapshot_timestamp(Connection& conn, std::int64_t offset_seconds);

// The entries of a folder whose names are valid UTF-8 (no name of ours is
// anything else), or the system's text when the folder cannot be read.
// Entries that cannot be read are skipped.
std::expected<std::vector<std::filesystem::path>, std::string> utf8_folder_entries(const std::filesystem::path& folder);

// {data folder}/snapshots, created with every missing parent.
std::expected<std::filesystem::path, std::string> ensure_snapshots_dir(const std::filesystem::path& data_folder);

// Flushes the folder so that removals in it outlast a crash.
std::expected<void, std::string> sync_snapshot_deletions(const std::filesystem::path& folder);

// Keeps the `keep` newest non-empty daily snapshots and removes the other
// daily ones (and every empty one); the removed paths.
std::expected<std::vector<std::filesystem::path>, std::string> prune_daily_snapshots(const std::filesystem::path& folder,
                                                                                     std::size_t keep);

// Removes snapshot, snapshot-state and snapshot-checks staging files that an interrupted run
// left in the folder; never fails, reports on standard error.
void remove_leftover_snapshot_staging(const std::filesystem::path& folder);

// Removes the "-wal" and "-shm" files beside snapshots. A snapshot is a
// single file; at start nothing has one open, so such files are stale, and
// one of them would otherwise be read as part of the snapshot. A rollback
// journal stays: it may be needed to undo a change cut short. Never fails,
// reports on standard error.
void remove_stale_snapshot_side_files(const std::filesystem::path& folder);

} // namespace corvane::db
