#include "db/snapshot_writer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <limits>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/log_targets.h"
#include "db/durable_file.h"
#include "db/migration_rewrites.h"
#include "db/migration_steps.h"
#include "db/open_connection.h"
#include "db/sql_helpers.h"
#include "base/os_error.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFreeSpaceHeadroom = 2ull * 1024 * 1024 * 1024;
constexpr int kBackupPagesPerStep = 64;
constexpr auto kBackupPause = std::chrono::milliseconds(25);
constexpr int kNameCandidates = 60;

std::atomic<std::int64_t> paused_nanoseconds{0};

SnapshotWriteOutcome failed(std::string error)
{
    return {SnapshotWriteOutcome::Status::Failed, {}, std::move(error)};
}

bool exists_without_following_links(const fs::path& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

bool database_is_damaged(Connection& conn)
{
    auto verdict = query_text(conn, "PRAGMA quick_check(1)");
    if (verdict) return *verdict != "ok";
    const int primary = verdict.error().code & 0xff;
    return primary != SQLITE_BUSY && primary != SQLITE_LOCKED && primary != SQLITE_NOMEM && primary != SQLITE_INTERRUPT;
}

namespace {

// The destination's side of a copy, done while the copy pauses: the pages
// the last steps put into the destination's cache are encrypted and written
// to its file, and the system is asked to start writing them to the device.
// Only the destination is touched (the source's read transaction ended with
// the step), so the pause leaves the source to its writers as before, and
// the end of the copy has few pages left to write and little to flush.
class PausedDestinationWriter {
public:
    explicit PausedDestinationWriter(Connection& destination) : destination_(destination)
    {
        const char* file = sqlite3_db_filename(destination.handle(), "main");
        if (file && *file) fd_ = ::open(file, O_RDONLY | O_CLOEXEC);
    }
    PausedDestinationWriter(const PausedDestinationWriter&) = delete;
    PausedDestinationWriter& operator=(const PausedDestinationWriter&) = delete;
    // Closed only once the copy has ended: the destination then holds no
    // lock that closing another descriptor of its file could drop.
    ~PausedDestinationWriter()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    // Sleeps for `pause` while the destination's pages are written out on a
    // helper thread; returns once both are done, so the connection is never
    // used by two threads at once.
    void pause_for(std::chrono::steady_clock::duration pause)
    {
        std::future<void> writing;
        try {
            writing = std::async(std::launch::async, [this] { write_out(); });
        } catch (const std::system_error&) {
            // No thread to spare: the pages are written when the
            // destination's cache needs room or the copy commits.
        }
        std::this_thread::sleep_for(pause);
        if (writing.valid()) writing.wait();
    }

private:
    void write_out()
    {
        // A failure leaves the destination's pager in its error state, so
        // the next step reports it.
        if (sqlite3_db_cacheflush(destination_.handle()) != SQLITE_OK) return;
#ifdef __linux__
        if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }

    Connection& destination_;
    int fd_ = -1;
};

} // namespace

std::expected<void, std::string> copy_database_pages(Connection& source, Connection& destination,
                                                     std::chrono::steady_clock::duration limit)
{
    sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
    if (!backup) return std::unexpected(fmt::format("Backup init failed: {}", sqlite3_errmsg(destination.handle())));
    PausedDestinationWriter writer(destination);
    const auto give_up_at = std::chrono::steady_clock::now() + limit;
    int rc;
    bool out_of_time = false;
    for (;;) {
        rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        // The copy starts over whenever another connection writes, and waits
        // while the source is locked: without an end, a busy database could
        // keep one copy running for ever and no later snapshot would start.
        if (std::chrono::steady_clock::now() >= give_up_at) {
            out_of_time = true;
            break;
        }
        const auto pause_began = std::chrono::steady_clock::now();
        writer.pause_for(kBackupPause);
        paused_nanoseconds.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - pause_began).count());
    }
    int finished = sqlite3_backup_finish(backup);
    if (out_of_time) {
        auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
        return std::unexpected(fmt::format(
            "Backup failed: the copy did not finish within {} minute{} because the records kept changing or stayed locked. "
            "Try again later.",
            minutes, minutes == 1 ? "" : "s"));
    }
    if (rc != SQLITE_DONE) {
        // SQLCipher reports a page whose check fails as a plain error; the
        // quick check tells a damaged file from anything else.
        const std::string cause = fmt::format("{} ({})", sqlite3_errstr(rc), sqlite3_errmsg(source.handle()));
        if (database_is_damaged(source)) {
            log::kSnapshotLog.error("the database copy stopped on a damaged database file: {}", cause);
            return std::unexpected(std::string(kDamagedDatabaseText));
        }
        return std::unexpected(fmt::format("Backup failed: {}", cause));
    }
    if (finished != SQLITE_OK)
        return std::unexpected(fmt::format("Backup failed: {}", sqlite3_errmsg(destination.handle())));
    return {};
}

std::chrono::steady_clock::duration copy_pauses_taken()
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(paused_nanoseconds.load()));
}

std::string SnapshotWriteOutcome::failure_text() const
{
    switch (status) {
    case Status::Durable: return {};
    case Status::PublishedNotDurable:
        return fmt::format("The snapshot could not be confirmed as durably saved ({}). The complete snapshot was kept at {}.",
                           error, path.string());
    case Status::Failed: return error;
    }
    return error;
}

std::optional<std::string> free_space_shortfall(std::uint64_t database_size, std::uint64_t available)
{
    std::uint64_t needed = database_size > std::numeric_limits<std::uint64_t>::max() - kFreeSpaceHeadroom
                               ? std::numeric_limits<std::uint64_t>::max()
                               : database_size + kFreeSpaceHeadroom;
    if (available >= needed) return std::nullopt;
    return fmt::format("Not enough free disk space for a backup ({} MB needed plus headroom).",
                       database_size / (1024 * 1024));
}

static SnapshotWriteOutcome write_snapshot_steps(const fs::path& database_path, const fs::path& snapshots_folder,
                                                 const SnapshotKind& kind);

SnapshotWriteOutcome write_snapshot(const fs::path& database_path, const fs::path& snapshots_folder,
                                    const SnapshotKind& kind)
{
    SnapshotWriteOutcome outcome = write_snapshot_steps(database_path, snapshots_folder, kind);
    if (!outcome.durable())
        log::kSnapshotLog.warn("the {} snapshot of {} failed: {}", snapshot_class_name(kind), database_path.string(), outcome.failure_text());
    return outcome;
}

static SnapshotWriteOutcome write_snapshot_steps(const fs::path& database_path, const fs::path& snapshots_folder,
                                                 const SnapshotKind& kind)
{
    struct stat source_info;
    if (::stat(database_path.c_str(), &source_info) != 0)
        return failed("Cannot stat database: " + platform::system_error_text(errno));
    auto database_size = static_cast<std::uint64_t>(source_info.st_size);

    struct statvfs space;
    if (::statvfs(snapshots_folder.c_str(), &space) != 0)
        return failed("Cannot check free space: " + platform::system_error_text(errno));
    std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
    if (auto shortfall = free_space_shortfall(database_size, available)) return failed(*shortfall);

    auto source = open_connection(database_path, OpenMode::ReadOnly);
    if (!source) return failed("Cannot open database for backup: " + fmt_db_open_error(source.error()));

    auto stamp = snapshot_timestamp(*source, 0);
    if (!stamp) return failed(stamp.error());
    fs::path staged_path = snapshots_folder / staging_file_name(snapshot_file_name(kind, *stamp));

    auto staged = open_connection(staged_path, OpenMode::CreateNew);
    if (!staged) return failed("Cannot create snapshot file: " + fmt_db_open_error(staged.error()));
    StagingFileGuard guard(staged_path);

    if (auto copied = copy_database_pages(*source, *staged, kSnapshotCopyLimit); !copied) return failed(copied.error());

    // A snapshot taken before a migration must not carry the sign-in
    // credentials that the migration is about to retire.
    if (kind.type == SnapshotKind::Type::PreMigration) {
        auto has_settings = has_settings_table(*staged);
        if (!has_settings) return failed("Cannot inspect staged pre-migration snapshot: " + has_settings.error());
        if (*has_settings) {
            if (auto retired = retire_oauth_credentials(*staged); !retired)
                return failed("Cannot retire OAuth credentials from staged snapshot: " + retired.error());
        }
    }
    staged->close();

    if (auto synced = full_sync_file(staged_path); !synced) return failed(synced.error());

    auto published = claim_snapshot_name(*source, snapshots_folder, kind, staged_path);
    if (!published) return failed(published.error());

    SnapshotWriteOutcome outcome;
    if (auto dir_synced = sync_parent_directory(*published); dir_synced) {
        outcome = {SnapshotWriteOutcome::Status::Durable, *published, {}};
    } else {
        outcome = {SnapshotWriteOutcome::Status::PublishedNotDurable, *published, dir_synced.error()};
    }
    // The guard is still armed: it removes the staging name, leaving the
    // published link as the only name of the file.
    return outcome;
}

std::expected<fs::path, std::string> claim_snapshot_name(Connection& clock, const fs::path& snapshots_folder,
                                                         const SnapshotKind& kind, const fs::path& staged)
{
    for (int offset = 0; offset < kNameCandidates; ++offset) {
        auto stamp = snapshot_timestamp(clock, offset);
        if (!stamp) return std::unexpected(stamp.error());
        fs::path candidate = snapshots_folder / snapshot_file_name(kind, *stamp);
        // A hard link fails when the name exists, so no snapshot is ever replaced.
        if (::link(staged.c_str(), candidate.c_str()) == 0) return candidate;
        if (errno != EEXIST) return std::unexpected("Cannot create snapshot file: " + platform::system_error_text(errno));
    }
    return std::unexpected(
        std::string("Could not find an unused snapshot filename; refusing to overwrite an existing backup."));
}

std::expected<BackupSummary, std::string> validate_backup_file(const fs::path& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(std::string("Backup file not found."));
    if (::stat(path.c_str(), &info) != 0) return std::unexpected("Cannot read file: " + platform::system_error_text(errno));
    if (info.st_size == 0) return std::unexpected(std::string("Backup file is empty."));
    auto conn = open_connection(path, OpenMode::ReadOnly);
    if (!conn) return std::unexpected("Cannot open database: " + fmt_db_open_error(conn.error()));
    // A snapshot is checked right after it is written and again by a listing
    // that has not seen it: each page is read from the file once. Only the
    // speed of the check depends on the cache; a file whose size cannot be
    // read is left to the check, which says what is wrong with it.
    (void)size_cache_for_full_read(*conn);
    return validate_backup_database(*conn);
}

std::expected<BackupSummary, std::string> validate_backup_database(Connection& conn)
{
    auto integrity = query_text(conn, "PRAGMA integrity_check");
    if (!integrity) return std::unexpected("Integrity check failed: " + integrity.error().message);
    if (*integrity != "ok") return std::unexpected("Backup file is corrupted: " + *integrity);

    BackupSummary summary;
    auto version = query_int64(conn, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!version) return std::unexpected(std::string("This is not a Corvane backup (no schema_version table)."));
    summary.schema_version = *version;
    if (summary.schema_version > static_cast<std::int64_t>(kLatestMigration))
        return std::unexpected(fmt::format("Backup is from a newer version of Corvane (schema v{}, app supports up to v{}).",
                                           summary.schema_version, kLatestMigration));
    auto students = query_int64(conn, "SELECT COUNT(*) FROM students");
    if (!students) return std::unexpected("Could not count students in the backup: " + students.error().message);
    summary.students = *students;
    auto sessions = query_int64(conn, "SELECT COUNT(*) FROM sessions");
    if (!sessions) return std::unexpected("Could not count sessions in the backup: " + sessions.error().message);
    summary.sessions = *sessions;
    return summary;
}

std::string remove_invalid_snapshot(const fs::path& path, const std::string& reason)
{
    auto outcome = [&]() -> std::string {
        if (path.parent_path().empty())
            return fmt::format("The invalid snapshot could not be durably removed from {}: it has no parent directory.",
                               path.string());
        remove_database_file_set(path);
        for (const auto& name : {path, path_with_suffix(path, "-wal"), path_with_suffix(path, "-shm")}) {
            if (exists_without_following_links(name))
                return fmt::format("The invalid snapshot could not be durably removed from {}: {} is still present.",
                                   path.string(), name.string());
        }
        if (auto synced = sync_snapshot_deletions(path.parent_path()); !synced)
            return fmt::format("The invalid snapshot at {} was deleted, but could not be durably removed: {}",
                               path.string(), synced.error());
        return "The invalid snapshot was removed.";
    }();
    return reason + " " + outcome;
}

std::expected<bool, std::string> has_settings_table(Connection& conn)
{
    auto exists =
        query_int64(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings')");
    if (!exists) return std::unexpected("cannot read the schema catalog: " + exists.error().message);
    return *exists != 0;
}

std::expected<void, std::string> retire_oauth_credentials(Connection& conn)
{
    auto mode = query_text(conn, "PRAGMA journal_mode = DELETE");
    if (!mode) return std::unexpected("cannot take the file out of WAL mode: " + mode.error().message);
    std::string lowered = *mode;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != "delete")
        return std::unexpected(fmt::format("cannot take the file out of WAL mode (journal_mode is still {})", *mode));
    if (auto secure = conn.execute_batch("PRAGMA secure_delete = ON;"); !secure)
        return std::unexpected("cannot enable secure deletion: " + secure.error().message);
    if (auto deleted = conn.execute_batch("DELETE FROM settings WHERE " + retired_credential_condition("key")); !deleted)
        return std::unexpected("cannot retire the OAuth credentials: " + deleted.error().message);
    return {};
}

void retire_oauth_rows_in_snapshots(const fs::path& folder)
{
    auto entries = utf8_folder_entries(folder);
    if (!entries) return;

    std::size_t count = 0;
    for (const auto& path : *entries) {
        if (!parse_snapshot_file_name(path.filename().string())) continue;

        auto retired = [&]() -> std::expected<bool, std::string> {
            {
                auto reader = open_connection(path, OpenMode::ReadOnly);
                if (!reader) return std::unexpected("cannot open it: " + fmt_db_open_error(reader.error()));
                auto has_settings = has_settings_table(*reader);
                if (!has_settings) return std::unexpected(has_settings.error());
                if (!*has_settings) return false;
                auto holds = query_int64(*reader, "SELECT EXISTS(SELECT 1 FROM settings WHERE " +
                                                      retired_credential_condition("key") + ")");
                if (!holds) return std::unexpected("cannot read the settings table: " + holds.error().message);
                if (*holds == 0) return false;
            }
            auto writer = open_connection(path, OpenMode::ReadWriteExisting);
            if (!writer) return std::unexpected("cannot reopen it: " + fmt_db_open_error(writer.error()));
            if (auto done = retire_oauth_credentials(*writer); !done) return std::unexpected(done.error());
            writer->close();
            return true;
        }();
        if (!retired) {
            fmt::print(stderr,
                       "[snapshots] could not retire the dead OAuth credentials from {}: {}. Leaving that snapshot as it "
                       "is and continuing.\n",
                       path.string(), retired.error());
        } else if (*retired) {
            ++count;
        }
    }
    if (count > 0)
        fmt::print(stderr, "[snapshots] retired dead OAuth credentials from {} existing snapshot(s) in {}\n", count,
                   folder.string());
}

} // namespace corvane::db
