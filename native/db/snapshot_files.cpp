/*
 * Builds snapshot file names from a kind and a stamp, reads them back, and uses that name format
 * to decide which entries of the snapshots folder may be removed. Pruning and the two start-up
 * sweeps list the folder through utf8_folder_entries, test each name, and leave alone what does
 * not fit. Pruning reports its failures to the caller, while the sweeps only print them, so a
 * folder that cannot be cleaned does not stop the program. No state is kept between calls; the
 * folder itself is the record.
 */
#include "db/snapshot_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <fmt/std.h>

#include "commands/json_writer.h"
#include "db/durable_file.h"
#include "db/snapshot_check_cache.h"
#include "base/os_error.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

// Compared with the base of a staging name in the start-up sweep. If it stopped matching the real
// state file, that file's staging copies would stay in the folder.
constexpr std::string_view kStateFileName = "snapshot-state.json";

bool is_decimal_run(std::string_view text)
{
    // An empty text is refused, so a name with nothing between its dots is not taken for a staging
    // file.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A signed 64-bit decimal with an optional leading "+"; out of range fails.
std::optional<std::int64_t> parse_version(std::string_view text)
{
    // std::from_chars does not accept a plus sign, so it is dropped first. The digit test then
    // refuses any further sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!is_decimal_run(text)) return std::nullopt;
    std::int64_t value = 0;
    // The digits are known to be good here, so what can still fail is the range:
    // 9223372036854775807 is read, 9223372036854775808 is refused.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whether metadata can be read, following symbolic links.
bool exists_following_links(const fs::path& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// Only a failure to open the folder is returned as an error. A failure while walking it ends the
// list, and the entries found so far are returned.
std::expected<std::vector<fs::path>, std::string> utf8_folder_entries(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::unexpected(error.message());
    std::vector<fs::path> paths;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (commands::is_valid_utf8(it->path().filename().string())) paths.push_back(it->path());
    }
    return paths;
}

// These names go to the front end and are not the file name prefixes: "preMigration" here is
// "premigration-v" on disk.
std::string_view snapshot_class_name(const SnapshotKind& kind)
{
    switch (kind.type) {
    case SnapshotKind::Type::Daily: return "daily";
    case SnapshotKind::Type::Manual: return "manual";
    case SnapshotKind::Type::PreMigration: return "preMigration";
    case SnapshotKind::Type::PreRestore: return "preRestore";
    }
    return "daily";
}

bool is_snapshot_stamp(std::string_view text)
{
    // The length is tested first, so the fixed positions below exist: 8 digits, "T", 6 digits and
    // "Z" make 16, as in 20250131T094500Z.
    if (text.size() != 16) return false;
    auto digits = [&](std::size_t from, std::size_t count) {
        return is_decimal_run(text.substr(from, count));
    };
    return digits(0, 8) && text[8] == 'T' && digits(9, 6) && text[15] == 'Z';
}

// Must stay in step with parse_snapshot_file_name, or new snapshots would be missed by pruning and
// the sweeps. Version 12 gives premigration-v12-20250131T094500Z.db; the other kinds ignore
// schema_version.
std::string snapshot_file_name(const SnapshotKind& kind, std::string_view stamp)
{
    switch (kind.type) {
    case SnapshotKind::Type::Daily: return fmt::format("daily-{}.db", stamp);
    case SnapshotKind::Type::Manual: return fmt::format("manual-{}.db", stamp);
    case SnapshotKind::Type::PreMigration: return fmt::format("premigration-v{}-{}.db", kind.schema_version, stamp);
    case SnapshotKind::Type::PreRestore: return fmt::format("prerestore-{}.db", stamp);
    }
    return {};
}

std::optional<ParsedSnapshotName> parse_snapshot_file_name(std::string_view name)
{
    if (!name.ends_with(".db")) return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - 3);
    if (stem.size() <= 5) return std::nullopt;

    // Every kind ends in this test, so text after the stamp, or a stamp that is missing, makes the
    // whole name unknown.
    auto with_stamp = [](SnapshotKind kind, std::string_view rest) -> std::optional<ParsedSnapshotName> {
        if (!is_snapshot_stamp(rest)) return std::nullopt;
        return ParsedSnapshotName{kind, std::string(rest)};
    };
    // The number given to substr is the length of the prefix, 6 for "daily-". It must change
    // together with the prefix.
    if (stem.starts_with("daily-")) return with_stamp(SnapshotKind::daily(), stem.substr(6));
    if (stem.starts_with("manual-")) return with_stamp(SnapshotKind::manual(), stem.substr(7));
    if (stem.size() > 13 && stem.starts_with("premigration-v")) {
        std::string_view rest = stem.substr(14);
        // The first dash ends the version. From "12-20250131T094500Z" it takes 12 and passes on
        // the stamp; a second dash would land in the stamp and fail there.
        auto dash = rest.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        auto version = parse_version(rest.substr(0, dash));
        if (!version) return std::nullopt;
        return with_stamp(SnapshotKind::pre_migration(*version), rest.substr(dash + 1));
    }
    if (stem.size() > 10 && stem.starts_with("prerestore-")) return with_stamp(SnapshotKind::pre_restore(), stem.substr(11));
    return std::nullopt;
}

// The connection serves only as a clock; no table is read. The offset lets a caller ask for a
// later stamp: at 09:45:00, an offset of 2 gives a stamp ending in T094502Z.
std::expected<std::string, std::string> snapshot_timestamp(Connection& conn, std::int64_t offset_seconds)
{
    auto stmt = conn.prepare("SELECT strftime('%Y%m%dT%H%M%SZ','now',?1)");
    if (!stmt) return std::unexpected("timestamp query failed: " + stmt.error().message);
    if (auto bound = stmt->bind(1, SqlValue(fmt::format("+{} seconds", offset_seconds))); !bound)
        return std::unexpected("timestamp query failed: " + bound.error().message);
    auto row = stmt->step();
    if (!row) return std::unexpected("timestamp query failed: " + row.error().message);
    if (!*row) return std::unexpected(std::string("timestamp query failed: Query returned no rows"));
    auto stamp = stmt->column_text(0);
    if (!stamp) return std::unexpected("timestamp query failed: " + stamp.error().message);
    return *stamp;
}

std::expected<fs::path, std::string> ensure_snapshots_dir(const fs::path& data_folder)
{
    fs::path folder = data_folder / "snapshots";
    if (auto made = platform::create_private_folders(folder); !made)
        return std::unexpected("Failed to create snapshots dir: " + made.error().message());
    return folder;
}

std::expected<void, std::string> sync_snapshot_deletions(const fs::path& folder)
{
    // Removing a file changes its folder, so it is the folder that must be synced. O_DIRECTORY
    // makes the open fail if something else stands at that path.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("Cannot open the snapshots directory to sync deletions: " + platform::system_error_text(errno));
    auto synced = full_sync(fd);
    ::close(fd);
    // The descriptor is already closed here, so neither outcome leaks it.
    if (!synced) return std::unexpected("Failed to sync daily snapshot deletions: " + synced.error());
    return {};
}

// Empty daily files go in a first pass and surplus ones in a second, then the folder is synced
// once for both. When that sync fails the caller gets an error, although the files are already
// gone from the folder.
std::expected<std::vector<fs::path>, std::string> prune_daily_snapshots(const fs::path& folder, std::size_t keep)
{
    auto entries = utf8_folder_entries(folder);
    if (!entries) return std::unexpected("Cannot read snapshots dir: " + entries.error());

    struct Candidate {
        std::string stamp;
        fs::path path;
    };
    std::vector<Candidate> candidates;
    std::vector<fs::path> removed;
    for (const auto& path : *entries) {
        auto parsed = parse_snapshot_file_name(path.filename().string());
        // Manual, pre-migration and pre-restore snapshots are passed over here, so they are
        // neither counted nor removed.
        if (!parsed || parsed->kind.type != SnapshotKind::Type::Daily) continue;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) continue; // dangling or unreadable: neither kept nor removed
        if (info.st_size == 0) {
            // An empty daily snapshot is worthless and must not hold a kept place.
            remove_database_file_set(path);
            // What counts is whether the file is really gone. One that could not be removed is not
            // reported as removed.
            if (!exists_following_links(path)) removed.push_back(path);
            continue;
        }
        candidates.push_back({parsed->stamp, path});
    }

    // Stamps have a fixed width with the largest unit first, so comparing them as text sorts by
    // time, newest first. The time in the name decides, not the file's own times.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.stamp > b.stamp; });
    // With 9 candidates and keep at 7, the entries at 7 and 8 go, which are the two oldest. With 7
    // or fewer the loop does not run.
    for (std::size_t i = keep; i < candidates.size(); ++i) {
        remove_database_file_set(candidates[i].path);
        if (!exists_following_links(candidates[i].path)) removed.push_back(candidates[i].path);
    }

    if (!removed.empty()) {
        if (auto synced = sync_snapshot_deletions(folder); !synced) return std::unexpected(synced.error());
    }
    return removed;
}

// Must run before anything writes staging files in this folder. The process number in a name is
// only checked for being digits, not for a process still running, so a file in use would be
// removed as well.
void remove_leftover_snapshot_staging(const fs::path& folder)
{
    auto entries = utf8_folder_entries(folder);
    if (!entries) return;

    std::size_t count = 0;
    for (const auto& path : *entries) {
        std::string name = path.filename().string();
        std::string_view rest = name;
        // For daily-20250131T094500Z.db.4321.7.tmp-journal this leaves the name up to ".4321.7".
        // The two numbers are then cut off from the right, because the base has a dot of its own.
        if (rest.ends_with(".tmp-journal")) rest.remove_suffix(std::string_view(".tmp-journal").size());
        else if (rest.ends_with(".tmp")) rest.remove_suffix(std::string_view(".tmp").size());
        else continue;

        // base.<pid>.<seq>: both runs plain decimal digits.
        auto last = rest.rfind('.');
        if (last == std::string_view::npos || !is_decimal_run(rest.substr(last + 1))) continue;
        rest = rest.substr(0, last);
        last = rest.rfind('.');
        if (last == std::string_view::npos || !is_decimal_run(rest.substr(last + 1))) continue;
        std::string_view base = rest.substr(0, last);
        // The base must be one of the two fixed names or a full snapshot name, so another
        // program's .tmp file stays.
        if (base != kStateFileName && base != kSnapshotChecksFileName && !parse_snapshot_file_name(base)) continue;

        // Side files are removed only once the staging file itself is gone. ENOENT is no error,
        // since the list was read before the loop and an entry may have vanished since.
        if (::unlink(path.c_str()) == 0) {
            remove_side_files(path);
            ++count;
        } else if (errno != ENOENT) {
            fmt::print(stderr, "[snapshots] could not remove the leftover staging file {}: {}\n", path.string(),
                       platform::system_error_text(errno));
        }
    }
    if (count > 0)
        fmt::print(stderr, "[snapshots] removed {} staging file(s) left behind by an earlier run in {}\n", count,
                   folder.string());
}

void remove_stale_snapshot_side_files(const fs::path& folder)
{
    auto entries = utf8_folder_entries(folder);
    if (!entries) return;
    for (const auto& path : *entries) {
        // Kept in a variable because the view below points into it; a view of the temporary string
        // would dangle.
        const std::string file_name = path.filename().string();
        std::string_view name = file_name;
        if (!name.ends_with("-wal") && !name.ends_with("-shm")) continue;
        // Both endings are 4 bytes long. What remains must be a full snapshot name, so the side
        // files of other databases in the folder are left alone.
        name.remove_suffix(4);
        if (!parse_snapshot_file_name(name)) continue;
        if (::unlink(path.c_str()) == 0)
            fmt::print(stderr, "[snapshots] removed the stale working file {} beside a snapshot\n", path.string());
        else if (errno != ENOENT)
            fmt::print(stderr, "[snapshots] could not remove the stale working file {}: {}\n", path.string(),
                       platform::system_error_text(errno));
    }
}

} // namespace corvane::db
