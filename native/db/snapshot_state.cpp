/*
 * Reads and writes the scheduler state as a JSON file in the data folder and keeps the latest
 * backup failure in memory as well. Loading for display falls back to the default, while loading
 * for a change first moves an unreadable file aside so that the next save cannot destroy it. The
 * effective state is the file with the failure kept in memory laid over it, so a failure shows
 * even when the disk refuses it. That kept failure lasts until it is explicitly forgotten. The
 * file and the kept failures have separate locks.
 */
#include "db/snapshot_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "base/log.h"
#include "db/durable_file.h"

namespace corvane::db {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::optional<std::uint64_t> read_u64(const Json& value)
{
    // The parser marks only whole numbers from zero up as unsigned. One too large for 64 bits
    // becomes a floating-point value and is refused too.
    if (!value.is_number_unsigned()) return std::nullopt; // negatives and fractions are refused
    return value.get<std::uint64_t>();
}

std::optional<std::int64_t> read_i64(const Json& value)
{
    // Tested first because is_number_integer is also true for unsigned values. Without the range
    // test, 9223372036854775808 would turn negative.
    if (value.is_number_unsigned()) {
        auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Reads an optional member: absent or null is "absent"; a value of the
// wrong kind makes the whole file invalid.
template <typename T, typename Read>
bool read_member(const Json& object, const char* key, std::optional<T>& out, Read read)
{
    auto it = object.find(key);
    // The target keeps its empty value, and a file that lacks a member still loads.
    if (it == object.end() || it->is_null()) return true;
    auto value = read(*it);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// Reads a required member of a nested object.
template <typename T, typename Read>
bool read_required(const Json& object, const char* key, T& out, Read read)
{
    auto it = object.find(key);
    // Unlike read_member, an absent key is a failure here. A null fails as well, since the reader
    // passed in does not accept it.
    if (it == object.end()) return false;
    auto value = read(*it);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

std::optional<std::string> read_text(const Json& value)
{
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> read_bool(const Json& value)
{
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

// One missing or mistyped member refuses the whole failure, and through read_member the whole
// file, so a half-filled notice is not shown.
std::optional<AutomaticBackupFailure> read_failure(const Json& value)
{
    if (!value.is_object()) return std::nullopt;
    AutomaticBackupFailure failure;
    if (!read_required(value, "occurrenceId", failure.occurrence_id, read_text) ||
        !read_required(value, "atUnix", failure.at_unix, read_u64) ||
        !read_required(value, "reason", failure.reason, read_text))
        return std::nullopt;
    return failure;
}

// The table and the invariant may be absent or null, as alert_json writes them when unset; the
// other members are required. The keys must match that function exactly.
std::optional<MigrationAlert> read_alert(const Json& value)
{
    if (!value.is_object()) return std::nullopt;
    MigrationAlert alert;
    if (!read_required(value, "fromVersion", alert.from_version, read_i64) ||
        !read_required(value, "toVersion", alert.to_version, read_i64) ||
        !read_required(value, "appLatestMigration", alert.app_latest_migration, read_i64) ||
        !read_required(value, "studentsBefore", alert.students_before, read_i64) ||
        !read_required(value, "studentsAfter", alert.students_after, read_i64) ||
        !read_required(value, "sessionsBefore", alert.sessions_before, read_i64) ||
        !read_required(value, "sessionsAfter", alert.sessions_after, read_i64) ||
        !read_member(value, "affectedTable", alert.affected_table, read_text) ||
        !read_member(value, "affectedInvariant", alert.affected_invariant, read_text) ||
        !read_required(value, "atUnix", alert.at_unix, read_u64))
        return std::nullopt;
    return alert;
}

// An empty value is written as null rather than left out. read_member takes null as absent, so the
// state survives a save and a load unchanged.
template <typename T, typename Write>
OrderedJson optional_json(const std::optional<T>& value, Write write)
{
    return value ? write(*value) : OrderedJson(nullptr);
}

OrderedJson failure_json(const AutomaticBackupFailure& failure)
{
    OrderedJson out = OrderedJson::object();
    out["occurrenceId"] = failure.occurrence_id;
    out["atUnix"] = failure.at_unix;
    out["reason"] = failure.reason;
    return out;
}

// Renaming a key only here would make read_alert refuse the alert, and every saved file that holds
// one would then count as invalid.
OrderedJson alert_json(const MigrationAlert& alert)
{
    OrderedJson out = OrderedJson::object();
    out["fromVersion"] = alert.from_version;
    out["toVersion"] = alert.to_version;
    out["appLatestMigration"] = alert.app_latest_migration;
    out["studentsBefore"] = alert.students_before;
    out["studentsAfter"] = alert.students_after;
    out["sessionsBefore"] = alert.sessions_before;
    out["sessionsAfter"] = alert.sessions_after;
    out["affectedTable"] = alert.affected_table ? OrderedJson(*alert.affected_table) : OrderedJson(nullptr);
    out["affectedInvariant"] = alert.affected_invariant ? OrderedJson(*alert.affected_invariant) : OrderedJson(nullptr);
    out["atUnix"] = alert.at_unix;
    return out;
}

// A variable template, so that optional_json can be given a ready function for each plain value
// type.
template <typename T>
auto as_json = [](const T& value) { return OrderedJson(value); };

// The kept failures, by data folder; the mutex is never held together with
// snapshot_state_lock.
struct FallbackMap {
    std::mutex mutex;
    // The empty path is the key for failures recorded while the data folder could not be resolved.
    std::map<std::filesystem::path, AutomaticBackupFallback> entries;
};

FallbackMap& fallback_map()
{
    // Created on first use, which C++ makes safe between threads, and kept until the process ends.
    static FallbackMap map;
    return map;
}

} // namespace

std::uint64_t unix_time_now()
{
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which would become a huge time if converted
    // directly.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// One mutex for the whole process. The load and save functions here do not take it themselves, so
// holding it across a load and the save that follows is up to their caller. It is not recursive:
// code that holds it must not lock it again.
std::mutex& snapshot_state_lock()
{
    static std::mutex lock;
    return lock;
}

std::string serialize_snapshot_state(const SnapshotState& state)
{
    OrderedJson out = OrderedJson::object();
    out["lastDailyUnix"] = optional_json(state.last_daily_unix, as_json<std::uint64_t>);
    out["schedulerEnabled"] = optional_json(state.scheduler_enabled, as_json<bool>);
    out["automaticBackupFailure"] = optional_json(state.automatic_backup_failure, failure_json);
    out["migrationAlert"] = optional_json(state.migration_alert, alert_json);
    out["unprotectedMigrationVersion"] = optional_json(state.unprotected_migration_version, as_json<std::int64_t>);
    out["migrationFailure"] = optional_json(state.migration_failure, as_json<std::string>);
    // A failure reason can hold a path with bytes that are not UTF-8, and dump would throw on them
    // by default. With replace they become replacement characters and the failure can still be
    // saved.
    return out.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<SnapshotState> parse_snapshot_state(const std::string& text)
{
    // The JSON library keeps the last of two equal keys; the file format
    // refuses them, so every object's keys are tracked while parsing.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate_key = false;
    // Each open object has its own set of keys, pushed at its start and popped at its end.
    // {"a":1,"a":2} is refused because the second insert fails, while {"a":{"a":1}} passes because
    // the two keys are in different sets.
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
        else if (event == Json::parse_event_t::key && !open_objects.empty() &&
                 !open_objects.back().insert(parsed.get<std::string>()).second)
            duplicate_key = true;
        // Returning false would drop the value from the result; here the callback only watches.
        return true;
    };
    Json root = Json::parse(text, watch, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value, so it must be tested
    // before the root is used.
    if (root.is_discarded() || duplicate_key || !root.is_object()) return std::nullopt;

    SnapshotState state;
    // Unknown members are ignored, and so are lost when this state is written again.
    if (!read_member(root, "lastDailyUnix", state.last_daily_unix, read_u64) ||
        !read_member(root, "schedulerEnabled", state.scheduler_enabled, read_bool) ||
        !read_member(root, "automaticBackupFailure", state.automatic_backup_failure, read_failure) ||
        !read_member(root, "migrationAlert", state.migration_alert, read_alert) ||
        !read_member(root, "unprotectedMigrationVersion", state.unprotected_migration_version, read_i64) ||
        !read_member(root, "migrationFailure", state.migration_failure, read_text))
        return std::nullopt;
    return state;
}

// For reading only: a missing, unreadable or invalid file gives the default state and stays as it
// is. The default has no last backup time, so daily_snapshot_due then answers yes. Do not save a
// state loaded this way, or a damaged file would be overwritten without a copy.
SnapshotState load_snapshot_state(const std::filesystem::path& data_folder)
{
    std::ifstream in(data_folder / kSnapshotStateFileName, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    return parse_snapshot_state(text.str()).value_or(SnapshotState{});
}

std::expected<SnapshotState, std::string> load_snapshot_state_for_change(const std::filesystem::path& data_folder)
{
    namespace fs = std::filesystem;
    const fs::path file = data_folder / kSnapshotStateFileName;
    // Only a file holds a state to keep; anything else in its place (nothing,
    // a folder) reads as the default and the save reports what it finds.
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link in this place also counts as not a
    // file.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return SnapshotState{};
    {
        // The inner block closes the stream before the rename below. An empty file does not parse,
        // so it is moved aside like a damaged one.
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            if (!in.bad())
                if (auto parsed = parse_snapshot_state(text.str())) return *parsed;
        }
    }
    // Tries the endings .invalid, .invalid-1, .invalid-2 and so on until a name is free.
    for (unsigned n = 0;; ++n) {
        const fs::path aside = data_folder / (n == 0 ? std::string(kSnapshotStateFileName) + ".invalid"
                                                     : std::string(kSnapshotStateFileName) + ".invalid-" + std::to_string(n));
        // RENAME_NOREPLACE checks and renames in one step, so a copy kept earlier is not
        // overwritten, even if it appears at the last moment.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "[snapshots] %s could not be read; it was kept as %s and the state starts again from the default\n",
                         file.c_str(), aside.c_str());
            // The rename has already happened, so a failed sync is only printed and the change may
            // go on.
            if (auto synced = sync_parent_directory(aside); !synced)
                std::fprintf(stderr, "[snapshots] could not sync the folder of %s: %s\n", aside.c_str(), synced.error().c_str());
            return SnapshotState{};
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return SnapshotState{}; // gone since it was read
        // The caller gets an error instead of a default state. Saving a default now would replace
        // the very file that could not be kept.
        return std::unexpected("The automatic-backup state file " + file.string() +
                               " could not be read and could not be kept aside (" +
                               std::error_code(errno, std::generic_category()).message() + "), so it was left as it was.");
    }
}

std::expected<void, std::string> save_snapshot_state(const std::filesystem::path& data_folder,
                                                     const SnapshotState& state)
{
    return publish_file_replacing(data_folder / kSnapshotStateFileName, serialize_snapshot_state(state));
}

std::optional<AutomaticBackupFallback> automatic_backup_fallback(const std::filesystem::path& data_folder)
{
    auto& map = fallback_map();
    // The entry is returned as a copy, so the lock is needed only for the lookup.
    std::lock_guard lock(map.mutex);
    auto it = map.entries.find(data_folder);
    if (it == map.entries.end()) return std::nullopt;
    return it->second;
}

void forget_automatic_backup_fallback(const std::filesystem::path& data_folder)
{
    auto& map = fallback_map();
    std::lock_guard lock(map.mutex);
    map.entries.erase(data_folder);
    // A successful backup also ends a failure recorded when no folder was known, which sits under
    // the empty path.
    map.entries.erase(std::filesystem::path());
}

SnapshotState load_effective_snapshot_state(const std::filesystem::path& data_folder)
{
    SnapshotState state = load_snapshot_state(data_folder);
    if (auto kept = automatic_backup_fallback(data_folder)) {
        // The kept failure wins over the one in the file, because it is stored first and the file
        // may have missed it. The last backup time is replaced only if the failure brought one
        // along.
        state.automatic_backup_failure = std::move(kept->failure);
        if (kept->last_daily) state.last_daily_unix = *kept->last_daily;
    }
    return state;
}

void record_automatic_backup_failure(const std::optional<std::filesystem::path>& data_folder, const std::string& reason,
                                     LastDailyReplacement last_daily)
{
    log::warn("corvane_lib::db::snapshots", "automatic backup failed: {}", reason);
    std::uint64_t now = unix_time_now();
    // At time 1700000000 in process 4321 with sequence number 8, the id is 1700000000-4321-8. The
    // last part is there for failures that fall in the same second.
    AutomaticBackupFailure failure{std::to_string(now) + "-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(next_staging_seq()),
                                   now, reason};
    // Kept in the process first, so that the failure shows even when the
    // file cannot take it.
    {
        // The block ends before change_snapshot_state is called, so the two locks are not held
        // together. A newer failure replaces the older one for the same folder.
        auto& map = fallback_map();
        std::lock_guard lock(map.mutex);
        map.entries.insert_or_assign(data_folder.value_or(std::filesystem::path()),
                                     AutomaticBackupFallback{failure, last_daily});
    }
    if (!data_folder) {
        std::fprintf(stderr,
                     "[snapshots] tick: automatic-backup failure is visible only in this process because the app data "
                     "directory could not be resolved: %s\n",
                     reason.c_str());
        return;
    }
    // Makes the same change in the file as in memory. The entry in memory stays even when this
    // succeeds; forget_automatic_backup_fallback removes it after a good backup.
    auto saved = change_snapshot_state(*data_folder, [&](SnapshotState& state) {
        if (last_daily) state.last_daily_unix = *last_daily;
        state.automatic_backup_failure = failure;
    });
    if (!saved)
        std::fprintf(stderr,
                     "[snapshots] tick: COULD NOT DURABLY PUBLISH automatic-backup failure; Settings will use the "
                     "current-process fallback: %s; original failure: %s\n",
                     saved.error().c_str(), reason.c_str());
}

// Returns nothing because the restore has already succeeded. If the save fails, the alert stays in
// the file and only a line is printed.
void clear_migration_alert_after_restore(const std::filesystem::path& data_folder)
{
    auto saved = change_snapshot_state(data_folder, [](SnapshotState& state) { state.migration_alert.reset(); });
    if (!saved)
        std::fprintf(stderr, "[snapshots] could not clear the migration alert after a successful restore: %s\n",
                     saved.error().c_str());
}

} // namespace corvane::db
