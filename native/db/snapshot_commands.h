#pragma once
// What the Privacy and Data screen reads and changes of the snapshots: the
// scheduler's status with the notices it keeps, the automatic-backup switch,
// the migration alert, and the list of snapshots that can be restored.
// Snapshots exist only for the live database, so none of these takes isDemo.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::commands {
class CommandTable;
}

namespace corvane::db {

// One restorable snapshot as the front end lists it.
struct SnapshotEntry {
    std::string file_name;
    std::string class_name; // "daily", "manual", "preMigration" or "preRestore"
    std::string timestamp;  // the stamp of the name, unchanged
    std::int64_t student_count = 0;
    std::int64_t session_count = 0;
    std::int64_t schema_version = 0;
    std::uint64_t size_bytes = 0;
    bool operator==(const SnapshotEntry&) const = default;
};
void to_json(nlohmann::json& out, const SnapshotEntry& entry);

// The status: the effective state, the switch as on when never set, the
// total size of the snapshot files and the snapshots folder. `data_folder`
// is the resolved data folder or why it could not be resolved; a failure
// kept for an unresolvable folder is still reported then.
std::expected<nlohmann::json, std::string>
get_snapshot_status(const std::expected<std::filesystem::path, std::string>& data_folder);

std::expected<void, std::string> set_snapshots_enabled(const std::filesystem::path& data_folder, bool enabled);

std::expected<void, std::string> clear_migration_alert(const std::filesystem::path& data_folder);

// The snapshots that open with this computer's key and pass validation,
// newest first; the others are skipped with a line on standard error and
// left in place. Creates the snapshots folder when it is missing.
std::expected<std::vector<SnapshotEntry>, std::string> list_snapshots(const std::filesystem::path& data_folder);

// The same list without waiting for any check, for a screen that must show
// its rows at once: a snapshot already checked (by an earlier listing, or
// right after it was written) as the checked list shows it; one not yet
// checked with its name, kind, stamp and size only, marked unchecked; one
// whose check failed in this process left out. Nothing is opened.
struct ListedSnapshot {
    SnapshotEntry entry; // the counts and version only when checked
    bool checked = false;
    bool operator==(const ListedSnapshot&) const = default;
};
void to_json(nlohmann::json& out, const ListedSnapshot& listed);
std::expected<std::vector<ListedSnapshot>, std::string> list_snapshots_at_once(const std::filesystem::path& data_folder);

void register_snapshot_commands(commands::CommandTable& table);

} // namespace corvane::db
