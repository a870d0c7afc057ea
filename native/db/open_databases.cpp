/*
 * Runs start-up as one straight sequence in open_databases, where the outcome of each stage
 * decides whether the next may run. The state of the live file on disk settles how the key is
 * obtained, and the key goes into the process-wide cache, from which both database opens take it.
 * The optional PreMigrationRecord then links the later stages: when it is present, the updating
 * and checking stages are announced and the data-loss check runs. Trouble with clean-up, snapshots
 * or the snapshot state is only written to standard error, while key, open, migration, check and
 * demo failures end the start-up.
 */
#include "db/open_databases.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/log.h"
#include "db/disk_space.h"
#include "db/durable_file.h"
#include "db/durable_data.h"
#include "db/migration_safety.h"
#include "db/snapshot_state.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/restore_preview.h"
#include "db/snapshot_check_cache.h"
#include "platform/export_staging.h"

namespace corvane::db {

namespace {

using app::StartupFailureCause;
using app::StartupFailureKind;
namespace fs = std::filesystem;

constexpr std::int64_t kLatest = static_cast<std::int64_t>(kLatestMigration);

// Diagnostic lines for standard error; they never change the outcome.
template <class... A>
void diagnose(fmt::format_string<A...> format, A&&... args)
{
    // The newline is added before writing so that text and line end go out in a single fputs call.
    std::string line = fmt::format(format, std::forward<A>(args)...);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
}

enum class LiveFileState { Fresh, Existing, Unencrypted };

// Decides whether a new key may be made for this path. Only a missing or zero-length file counts
// as Fresh; whatever cannot be examined counts as Existing, because take_key_custody would
// otherwise generate a key for a file that may already hold records under another one.
LiveFileState inspect_live_file(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? LiveFileState::Fresh : LiveFileState::Existing;
    // open_connection creates an empty file before SQLite writes to it, so a start that was killed
    // in between can leave zero bytes and no records.
    if (info.st_size == 0) return LiveFileState::Fresh;
    std::ifstream in(path, std::ios::binary);
    char header[16];
    // A file shorter than 16 bytes, or one that cannot be read, ends here as Existing and is left
    // for open_connection to judge.
    if (!in || !in.read(header, sizeof header)) return LiveFileState::Existing;
    // A plain SQLite 3 file begins with these 16 bytes, the closing NUL included, which is why
    // memcmp over the full array is used and not a string comparison. A fully encrypted SQLCipher
    // file has its salt in this place.
    static constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    return std::memcmp(header, kPlainHeader, sizeof header) == 0 ? LiveFileState::Unencrypted : LiveFileState::Existing;
}

// Reads this computer's key from the keychain, or makes and stores a new one
// for a fresh database. The key ends up in the process-wide cache.
std::optional<StartupFailureCause> take_key_custody(platform::KeychainOps& keychain, LiveFileState file)
{
    auto stored = keychain.get_password();
    // Two layers are checked in turn: the outer one says whether the keychain could be asked at
    // all, the inner one whether it holds a key. A keychain that fails to answer must not be taken
    // for an empty one, or a second key would be generated.
    if (!stored) return StartupFailureCause::with_detail(StartupFailureKind::KeyStore, stored.error());
    if (*stored) {
        KeyParseError error;
        auto key = parse_hex_key((*stored)->view(), &error);
        if (!key)
            return StartupFailureCause::with_detail(StartupFailureKind::KeyStore,
                                                    fmt::format("stored database key is malformed: {}", error.detail));
        // A stored key is reused for a Fresh file too, so deleting the live database does not
        // change the key.
        set_cached_database_key(*key);
        return std::nullopt;
    }
    // A file with content but no stored key cannot be opened by a newly generated one, so the
    // start ends as Locked and nothing is written to the keychain.
    if (file == LiveFileState::Existing) return StartupFailureCause::plain(StartupFailureKind::Locked);

    DatabaseKey key = generate_database_key();
    SecretText hex = hex_encode_key(key);
    // The key is stored before it is cached, and so before any database is created with it. In the
    // other order, a failed store would leave a database whose key is lost when the process ends.
    if (auto saved = keychain.set_password(hex.view()); !saved)
        return StartupFailureCause::with_detail(StartupFailureKind::KeyStore,
                                                fmt::format("could not store the database key: {}", saved.error()));
    set_cached_database_key(key);
    return std::nullopt;
}

fs::path prepare_snapshots_dir(const fs::path& data_dir)
{
    auto snapshots = ensure_snapshots_dir(data_dir);
    if (!snapshots) diagnose("[snapshots] failed to create snapshots directory, falling back to app data root: {}", snapshots.error());
    fs::path folder = data_dir / kSnapshotsFolderName;
    std::error_code ec;
    // The answer depends on whether the folder is there now, not on the result of
    // ensure_snapshots_dir. The fallback returns data_dir itself, and open_databases compares
    // against that to avoid sweeping one folder twice.
    return fs::is_directory(folder, ec) ? folder : data_dir;
}

void remove_restore_leftovers(const fs::path& data_dir)
{
    std::error_code ec;
    fs::directory_iterator it(data_dir, ec);
    if (ec) return;
    std::size_t removed = 0;
    // The increment reports its error through ec instead of throwing, and the check at the top of
    // the body ends the sweep; files not reached stay for the next start.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_restore_leftover_name(it->path().filename().string())) continue;
        std::error_code remove_ec;
        // remove returns false without an error when the file is already gone, and that case is
        // neither counted nor reported.
        if (fs::remove(it->path(), remove_ec))
            ++removed;
        else if (remove_ec)
            diagnose("[snapshots] could not remove the leftover restore staging file {}: {}", it->path().string(),
                     remove_ec.message());
    }
    if (removed)
        diagnose("[snapshots] removed {} restore staging file(s) left behind by an earlier run in {}", removed, data_dir.string());
}

// A candidate that a killed restore left is never installed later: the
// restore that prepared it is over. The next preparation would remove it
// too; until then it is a full copy of a backup nobody asked to keep.
void remove_restore_candidate(const fs::path& live_path)
{
    const fs::path candidate = restore_candidate_path(live_path);
    struct stat seen {};
    // lstat looks at the name itself, so a symbolic link is noticed even when its target is
    // missing. The result only decides whether a line is logged; the removal runs either way.
    const bool present = ::lstat(candidate.c_str(), &seen) == 0;
    remove_database_file_set(candidate);
    if (present) diagnose("[snapshots] removed the restore candidate {} left behind by an earlier run", candidate.string());
}

// Before migrating a database of an older version (or of an unreadable one):
// the counts and evidence for the data-loss check, and a verified snapshot.
// Nothing when there is nothing to migrate.
// Tells the caller, and the log, which long piece of start-up work begins.
void announce(const OpenDatabasesOptions& options, StartupWork work)
{
    log::info("corvane_lib::db", "start-up: {}", startup_work_text(work));
    if (options.on_work) options.on_work(work);
}

std::optional<PreMigrationRecord> protect_before_migrating(Connection& live, const OpenDatabasesOptions& options,
                                                           const fs::path& live_path, const fs::path& snapshots)
{
    std::int64_t from_version = kUnknownSchemaVersion;
    if (auto version = read_schema_version(live)) {
        // Version 0 has no migrated data to protect, and a version at or above kLatest has no step
        // left to run. With kLatest at 12, for example, version 9 goes on to the snapshot while 0,
        // 12 and 13 return here.
        if (*version == 0 || *version >= kLatest) return std::nullopt;
        from_version = *version;
    } else {
        diagnose("[snapshots] pre-migration: could not read the schema version (corrupt or locked database?). Taking a "
                 "protective snapshot anyway and recording its version as unknown — a database whose version query is "
                 "failing is exactly the one that most needs a backup.");
    }
    announce(options, StartupWork::SavingCopy);
    // Taken while the old schema is still in place, since check_migration_data_loss needs the
    // state from before the update to compare with.
    PreMigrationRecord record = record_pre_migration(live, from_version);

    SnapshotWriteOutcome snapshot = options.write_snapshot(live_path, snapshots, SnapshotKind::pre_migration(from_version));
    if (snapshot.durable()) {
        auto checked = validate_backup_file(snapshot.path);
        // A snapshot counts as verified only if it was written durably and then also passed
        // validation as a backup; either failure leaves the flag unset, and the migration still
        // goes ahead.
        record.snapshot_verified = checked.has_value();
        // The snapshot list shows it without checking it again.
        if (checked) remember_backup_check(snapshot.path, *checked);
    } else {
        diagnose("[snapshots] pre-migration snapshot failed: {}", snapshot.failure_text());
    }

    // Records the target version when the migration runs without a verified snapshot, and clears
    // an older record when there is one.
    auto saved = change_snapshot_state(options.data_dir, [&](SnapshotState& state) {
        state.unprotected_migration_version =
            record.snapshot_verified ? std::nullopt : std::optional<std::int64_t>(kLatest);
    });
    if (!saved) diagnose("[snapshots] could not record unprotected_migration_version: {}", saved.error());
    return record;
}

// Tells whether recreating the demo file could help. A wrong key appears as SQLITE_NOTADB on the
// first read in open_connection; errors that carry no SQLite error, such as a missing key or a
// failed folder creation, return false and keep the file.
bool demo_file_is_foreign_or_damaged(const DbOpenError& error)
{
    const SqliteError* sqlite = error.sqlite_error();
    if (!sqlite) return false;
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xff gives 11, which is SQLITE_CORRUPT.
    int primary = sqlite->code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A failure of either database on a full disk names the folder and what to
// free; the raw I/O error stays in the details.
StartupFailureCause with_full_disk(StartupFailureCause cause, const fs::path& database, const SqliteError* sqlite, int os_errno)
{
    cause.disk_full = full_disk_behind(database, sqlite, os_errno);
    return cause;
}

std::expected<Connection, StartupFailureCause> open_demo_database(const fs::path& demo_path, std::span<const MigrationStep> steps)
{
    auto demo = open_connection(demo_path, OpenMode::ReadWriteCreate);
    if (!demo && demo_file_is_foreign_or_damaged(demo.error())) {
        // Made on another computer (or damaged): the demo data is disposable,
        // unlike the live database, which is never deleted here.
        log::warn("corvane_lib::db", "demo database at {} does not open with this computer's key or is damaged; recreating it",
                  demo_path.string());
        // No descriptor is open here, hence -1. The side files go as well, so that the new
        // database does not meet a write-ahead log from the old one. The second open is the last
        // attempt.
        discard_database_file(-1, demo_path);
        demo = open_connection(demo_path, OpenMode::ReadWriteCreate);
    }
    if (!demo)
        return std::unexpected(with_full_disk(
            StartupFailureCause::with_detail(StartupFailureKind::Demo, describe_db_open_error(demo.error(), demo_path)),
            demo_path, demo.error().sqlite_error(), demo.error().io_errno));
    if (auto migrated = run_migrations(*demo, steps); !migrated)
        return std::unexpected(with_full_disk(
            StartupFailureCause::with_detail(StartupFailureKind::Demo,
                                             fmt::format("Failed to run demo database migrations: {}", migrated.error().message)),
            demo_path, &migrated.error(), 0));
    return std::move(*demo);
}

} // namespace

std::string_view startup_work_text(StartupWork work)
{
    switch (work) {
    case StartupWork::SavingCopy:
        return "Saving a copy of your data before updating it for this version of Corvane. With many records this can "
               "take a few minutes; please leave Corvane open.";
    case StartupWork::Updating:
        return "Updating your data for this version of Corvane. Please leave Corvane open until it finishes.";
    case StartupWork::Checking:
        return "Checking that every record came through the update.";
    }
    return {};
}

bool is_restore_leftover_name(std::string_view name)
{
    constexpr std::string_view kPrefix = ".corvane-restore-source-";
    if (!name.starts_with(kPrefix)) return false;
    name.remove_prefix(kPrefix.size());
    if (name.size() < 16) return false;
    // The length test above makes this substr and the later remove_prefix(16) valid. For
    // ".corvane-restore-source-0123456789abcdef-wal" the 16 digits pass and "-wal" remains, which
    // is accepted; an ending such as ".db" is refused, as are upper-case digits.
    for (char c : name.substr(0, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    name.remove_prefix(16);
    return name.empty() || name == "-wal" || name == "-shm" || name == "-journal";
}

std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> open_databases(const OpenDatabasesOptions& options)
{
    // Every failure hands the lock descriptor back still open, so the caller keeps responsibility
    // for it; on success it goes to DbState.
    auto fail = [&](StartupFailureCause cause) {
        return std::unexpected(OpenDatabasesFailure{std::move(cause), options.instance_lock_fd});
    };
    const fs::path live_path = options.data_dir / kLiveDatabaseName;

    // Must come before the open, which creates a missing file and would hide that the database is
    // new.
    LiveFileState file = inspect_live_file(live_path);
    if (file == LiveFileState::Unencrypted) return fail(StartupFailureCause::plain(StartupFailureKind::Unencrypted));
    if (auto failure = take_key_custody(*options.keychain, file)) return fail(std::move(*failure));

    // No key is passed, so open_connection uses the cached one that take_key_custody has just set.
    auto live = open_connection(live_path, OpenMode::ReadWriteCreate);
    if (!live) {
        const DbOpenError& error = live.error();
        return fail(with_full_disk(StartupFailureCause::open_live(error, live_path), live_path, error.sqlite_error(),
                                   error.io_errno));
    }

    const fs::path snapshots = prepare_snapshots_dir(options.data_dir);
    // The sweeps run before this start writes its own snapshot, so they cannot remove its staging
    // file. The data folder is swept as well as the snapshots folder because an earlier run may
    // have fallen back to it.
    remove_leftover_snapshot_staging(options.data_dir);
    if (snapshots != options.data_dir) remove_leftover_snapshot_staging(snapshots);
    remove_restore_leftovers(options.data_dir);
    remove_restore_candidate(live_path);
    platform::sweep_export_staging_files(options.data_dir);
    retire_oauth_rows_in_snapshots(options.data_dir);
    if (snapshots != options.data_dir) retire_oauth_rows_in_snapshots(snapshots);
    // After the clean-up above, whose reads of the snapshots leave them too.
    remove_stale_snapshot_side_files(snapshots);

    std::optional<PreMigrationRecord> pre = protect_before_migrating(*live, options, live_path, snapshots);

    if (pre) announce(options, StartupWork::Updating);
    // Runs even without a PreMigrationRecord, which is how a fresh database gets its schema.
    if (auto migrated = run_migrations(*live, options.steps); !migrated) {
        std::string message = fmt::format("Failed to run database migrations: {}", migrated.error().message);
        // The message is kept in the snapshot state so that it outlives this process; it is
        // cleared only by a later start that gets past migration and the data-loss check.
        if (auto saved = change_snapshot_state(options.data_dir, [&](SnapshotState& state) { state.migration_failure = message; });
            !saved)
            diagnose("[snapshots] could not record migration_failure: {}", saved.error());
        // The backup is mentioned only when it was verified; a snapshot that failed validation
        // leads to the other text.
        if (pre && pre->snapshot_verified)
            return fail(StartupFailureCause::with_detail(
                StartupFailureKind::Migration,
                fmt::format("Your data is safe. A backup from before the update was saved to:\n{}\n\nPlease contact support "
                            "before using the app again.",
                            snapshots.string())));
        return fail(StartupFailureCause::with_detail(
            StartupFailureKind::Migration,
            "The update could not be completed, and no pre-update backup was saved.\n\nYour current data has NOT been "
            "changed by the failed update. It is still on disk exactly as it was. Please contact support before opening "
            "the app again."));
    }
    if (pre) {
        announce(options, StartupWork::Checking);
        if (auto checked = check_migration_data_loss(*live, options.data_dir, std::move(*pre)); !checked)
            return fail(StartupFailureCause::with_detail(StartupFailureKind::AlertPublication, checked.error()));
    }
    if (auto saved = change_snapshot_state(options.data_dir, [](SnapshotState& state) { state.migration_failure.reset(); });
        !saved)
        diagnose("[snapshots] could not clear migration_failure: {}", saved.error());

    // Opened last, after the live database is migrated and checked, but a demo failure still fails
    // the whole start, and the live connection closes with it.
    auto demo = open_demo_database(options.data_dir / kDemoDatabaseName, options.steps);
    if (!demo) return fail(std::move(demo.error()));

    return std::make_unique<DbState>(live_path, std::move(*live), std::move(*demo), options.instance_lock_fd);
}

} // namespace corvane::db
