#include "db/snapshot_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <cstdio>
#include <fmt/format.h>
#include <fmt/std.h>

#include "config/app_context.h"
#include "base/app_logs.h"
#include "base/async_runtime.h"
#include "commands/command_table.h"
#include "commands/json_writer.h"
#include "db/open_databases.h"
#include "db/snapshot_check_cache.h"
#include "db/snapshot_files.h"
#include "db/snapshot_state.h"
#include "db/snapshot_writer.h"
#include "platform/app_data_dir.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Threads that check snapshots for the list at the same time: each holds one
// decrypting connection with its small page cache.
constexpr std::size_t kListValidationThreads = 4;

// The size of the folder entry itself: a symbolic link counts as the link,
// never as what it points to. 0 when it cannot be read.
std::uint64_t entry_size(const fs::path& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// Every file that is named like a snapshot counts, valid or not: nothing is
// opened, so the total stays cheap for a screen that shows it on every visit.
std::uint64_t snapshot_bytes(const fs::path& folder)
{
    auto entries = utf8_folder_entries(folder);
    if (!entries) return 0;
    std::uint64_t total = 0;
    for (const auto& path : *entries)
        if (parse_snapshot_file_name(path.filename().string())) total += entry_size(path);
    return total;
}

// The state as the file spells it (one serialisation for both), with the
// switch reported as on when the user never set it.
Json status_json(const SnapshotState& state, std::uint64_t total_bytes, const std::string& snapshot_dir)
{
    Json status = Json::parse(serialize_snapshot_state(state));
    status["schedulerEnabled"] = state.scheduler_enabled.value_or(true);
    status["totalBytes"] = total_bytes;
    status["snapshotDir"] = snapshot_dir;
    return status;
}

std::expected<fs::path, std::string> resolve_data_folder(const commands::AppHandle& app)
{
    return platform::app_data_dir(app.context.config.bundle_identifier);
}

} // namespace

void to_json(Json& out, const SnapshotEntry& entry)
{
    out = Json{{"fileName", entry.file_name},         {"class", entry.class_name},
               {"timestamp", entry.timestamp},        {"studentCount", entry.student_count},
               {"sessionCount", entry.session_count}, {"schemaVersion", entry.schema_version},
               {"sizeBytes", entry.size_bytes}};
}

// Newest first, equal stamps by file name.
bool listed_before(const SnapshotEntry& a, const SnapshotEntry& b)
{
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.file_name < b.file_name;
}

void to_json(Json& out, const ListedSnapshot& listed)
{
    to_json(out, listed.entry);
    out["checked"] = listed.checked;
    if (!listed.checked) out["studentCount"] = out["sessionCount"] = out["schemaVersion"] = nullptr;
}

std::expected<Json, std::string> get_snapshot_status(const std::expected<fs::path, std::string>& data_folder)
{
    if (!data_folder) {
        // A failure the scheduler could only keep in this process is still
        // shown, so the user learns that automatic backups are not running.
        auto kept = automatic_backup_fallback(fs::path());
        if (!kept) return std::unexpected(data_folder.error());
        SnapshotState state;
        state.last_daily_unix = kept->last_daily.value_or(std::nullopt);
        state.automatic_backup_failure = kept->failure;
        return status_json(state, 0, "");
    }
    SnapshotState state = load_effective_snapshot_state(*data_folder);
    fs::path folder = *data_folder / kSnapshotsFolderName;
    return status_json(state, snapshot_bytes(folder), app_logs::utf8_lossy(folder.native()));
}

std::expected<void, std::string> set_snapshots_enabled(const fs::path& data_folder, bool enabled)
{
    return change_snapshot_state(data_folder, [&](SnapshotState& state) { state.scheduler_enabled = enabled; });
}

std::expected<void, std::string> clear_migration_alert(const fs::path& data_folder)
{
    return change_snapshot_state(data_folder, [](SnapshotState& state) { state.migration_alert.reset(); });
}

std::expected<std::vector<SnapshotEntry>, std::string> list_snapshots(const fs::path& data_folder)
{
    auto folder = ensure_snapshots_dir(data_folder);
    if (!folder) return std::unexpected(folder.error());
    auto entries = utf8_folder_entries(*folder);
    if (!entries) return std::unexpected("Cannot read snapshots dir: " + entries.error());

    struct Candidate {
        fs::path path;
        std::string name;
        ParsedSnapshotName parsed;
        bool utf8 = true;
        std::expected<BackupSummary, std::string> summary = std::unexpected(std::string());
    };
    std::vector<Candidate> candidates;
    for (const auto& path : *entries) {
        std::string name = path.filename().string();
        auto parsed = parse_snapshot_file_name(name);
        if (!parsed) continue;
        bool utf8 = commands::is_valid_utf8(path.native());
        candidates.push_back(Candidate{path, std::move(name), std::move(*parsed), utf8});
    }

    // Only what opens with this computer's key and passes the checks is
    // offered for restore; the rest stays on disk for the user to judge. The
    // check reads and decrypts every page of a snapshot, so a file already
    // checked (by this listing's predecessors, or right after it was written)
    // is not checked again while it is the same file; the files still to
    // check are shared among a few threads so that the list does not wait
    // for one core.
    std::atomic<std::size_t> next{0};
    auto validate = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < candidates.size();) {
            if (!candidates[i].utf8) continue;
            try {
                candidates[i].summary = checked_backup_summary(candidates[i].path);
            } catch (const std::exception& error) {
                candidates[i].summary = std::unexpected(std::string(error.what()));
            }
        }
    };
    {
        const std::size_t threads =
            std::min<std::size_t>({candidates.size(), kListValidationThreads, std::max(1u, std::thread::hardware_concurrency())});
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(validate);
        validate();
    }
    // The checks made now are kept for the next launch, and those of files
    // that are gone are dropped.
    {
        std::vector<std::string> present;
        for (const auto& c : candidates) present.push_back(c.name);
        save_backup_checks(*folder, present);
    }

    std::vector<SnapshotEntry> listed;
    for (auto& c : candidates) {
        if (!c.utf8) {
            fmt::print(stderr, "[snapshots] skipping snapshot with non-UTF-8 path: {}\n", c.name);
            continue;
        }
        if (!c.summary) {
            fmt::print(stderr, "[snapshots] skipping unrestorable snapshot {}: {}\n", c.name, c.summary.error());
            continue;
        }
        listed.push_back(SnapshotEntry{c.name, std::string(snapshot_class_name(c.parsed.kind)), c.parsed.stamp,
                                       c.summary->students, c.summary->sessions, c.summary->schema_version,
                                       entry_size(c.path)});
    }
    std::stable_sort(listed.begin(), listed.end(), listed_before);
    return listed;
}

std::expected<std::vector<ListedSnapshot>, std::string> list_snapshots_at_once(const fs::path& data_folder)
{
    auto folder = ensure_snapshots_dir(data_folder);
    if (!folder) return std::unexpected(folder.error());
    auto entries = utf8_folder_entries(*folder);
    if (!entries) return std::unexpected("Cannot read snapshots dir: " + entries.error());
    std::vector<ListedSnapshot> listed;
    for (const auto& path : *entries) {
        std::string name = path.filename().string();
        auto parsed = parse_snapshot_file_name(name);
        // A path the checked list skips is never offered here either.
        if (!parsed || !commands::is_valid_utf8(path.native())) continue;
        const KnownCheck known = known_backup_check(path);
        if (known.state == KnownCheck::State::Failed) continue;
        ListedSnapshot item{SnapshotEntry{std::move(name), std::string(snapshot_class_name(parsed->kind)), parsed->stamp, 0, 0, 0,
                                          entry_size(path)},
                            known.state == KnownCheck::State::Passed};
        if (item.checked) {
            item.entry.student_count = known.summary.students;
            item.entry.session_count = known.summary.sessions;
            item.entry.schema_version = known.summary.schema_version;
        }
        listed.push_back(std::move(item));
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const ListedSnapshot& a, const ListedSnapshot& b) { return listed_before(a.entry, b.entry); });
    return listed;
}

void register_snapshot_commands(commands::CommandTable& table)
{
    using commands::AppHandle;
    using commands::app_handle;
    using commands::arg;
    using commands::Mode;
    using commands::opt_arg;
    using Listed = std::expected<Json, std::string>;

    table.bind("get_snapshot_status", Mode::Thread, app_handle,
               [](AppHandle app) { return get_snapshot_status(resolve_data_folder(app)); });
    // The argument is read first: a missing or non-boolean `enabled` is
    // refused before anything is looked up.
    table.bind("set_snapshots_enabled", Mode::Thread, arg<bool>("enabled"), app_handle,
               [](bool enabled, AppHandle app) -> std::expected<void, std::string> {
                   auto folder = resolve_data_folder(app);
                   if (!folder) return std::unexpected(folder.error());
                   return set_snapshots_enabled(*folder, enabled);
               });
    table.bind("clear_migration_alert", Mode::Thread, app_handle, [](AppHandle app) -> std::expected<void, std::string> {
        auto folder = resolve_data_folder(app);
        if (!folder) return std::unexpected(folder.error());
        return clear_migration_alert(*folder);
    });
    // Opening and checking every snapshot is blocking work: it runs on the
    // blocking pool, never on a task worker. The body is no coroutine itself
    // and the work holds only a pointer: GCC 12 destroys objects that own
    // memory twice in some coroutine frames (a double free of the folder's
    // path), so nothing that owns memory lives in one here.
    //
    // With `atOnce`, the list waits for no check (list_snapshots_at_once):
    // the screen shows its rows from it and then asks for the checked list.
    table.bind("list_snapshots", Mode::Task, opt_arg<bool>("atOnce"), app_handle, [](std::optional<bool> at_once, AppHandle app) {
        const std::string* bundle_identifier = &app.context.config.bundle_identifier;
        const bool quick = at_once.value_or(false);
        return runtime::run_blocking([bundle_identifier, quick]() -> Listed {
            auto folder = platform::app_data_dir(*bundle_identifier);
            if (!folder) return std::unexpected(folder.error());
            if (quick) {
                auto listed = list_snapshots_at_once(*folder);
                if (!listed) return std::unexpected(listed.error());
                return Json(*listed);
            }
            auto listed = list_snapshots(*folder);
            if (!listed) return std::unexpected(listed.error());
            return Json(*listed);
        });
    });
}

} // namespace corvane::db
