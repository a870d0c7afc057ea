#include "db/open_databases.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "app/log.h"
#include "db/durable_data.h"
#include "db/migrations.h"
#include "db/open_connection.h"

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
    std::string line = fmt::format(format, std::forward<A>(args)...);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
}

enum class LiveFileState { Fresh, Existing, Unencrypted };

LiveFileState inspect_live_file(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? LiveFileState::Fresh : LiveFileState::Existing;
    if (info.st_size == 0) return LiveFileState::Fresh;
    std::ifstream in(path, std::ios::binary);
    char header[16];
    if (!in || !in.read(header, sizeof header)) return LiveFileState::Existing;
    static constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    return std::memcmp(header, kPlainHeader, sizeof header) == 0 ? LiveFileState::Unencrypted : LiveFileState::Existing;
}

// Reads this computer's key from the keychain, or makes and stores a new one
// for a fresh database. The key ends up in the process-wide cache.
std::optional<StartupFailureCause> take_key_custody(platform::KeychainOps& keychain, LiveFileState file)
{
    auto stored = keychain.get_password();
    if (!stored) return StartupFailureCause::with_detail(StartupFailureKind::KeyStore, stored.error());
    if (*stored) {
        KeyParseError error;
        auto key = parse_hex_key((*stored)->view(), &error);
        if (!key)
            return StartupFailureCause::with_detail(StartupFailureKind::KeyStore,
                                                    fmt::format("stored database key is malformed: {}", error.detail));
        set_cached_database_key(*key);
        return std::nullopt;
    }
    if (file == LiveFileState::Existing) return StartupFailureCause::plain(StartupFailureKind::Locked);

    DatabaseKey key = generate_database_key();
    SecretText hex = hex_encode_key(key);
    if (auto saved = keychain.set_password(hex.view()); !saved)
        return StartupFailureCause::with_detail(StartupFailureKind::KeyStore,
                                                fmt::format("could not store the database key: {}", saved.error()));
    set_cached_database_key(key);
    return std::nullopt;
}

fs::path prepare_snapshots_dir(const fs::path& data_dir)
{
    fs::path snapshots = data_dir / kSnapshotsFolderName;
    std::error_code ec;
    fs::create_directories(snapshots, ec);
    if (ec) diagnose("[snapshots] failed to create snapshots directory, falling back to app data root: {}", ec.message());
    std::error_code is_dir_ec;
    return fs::is_directory(snapshots, is_dir_ec) ? snapshots : data_dir;
}

void remove_restore_leftovers(const fs::path& data_dir)
{
    std::error_code ec;
    fs::directory_iterator it(data_dir, ec);
    if (ec) return;
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_restore_leftover_name(it->path().filename().string())) continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec))
            ++removed;
        else if (remove_ec)
            diagnose("[snapshots] could not remove the leftover restore staging file {}: {}", it->path().string(),
                     remove_ec.message());
    }
    if (removed)
        diagnose("[snapshots] removed {} restore staging file(s) left behind by an earlier run in {}", removed, data_dir.string());
}

std::uint64_t unix_now()
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::int64_t count_or_unknown(Connection& conn, CountedTable table) { return fallback_row_count(conn, table).value_or(-1); }

// What step 10 found before migrating, for the check after it.
struct PreMigration {
    std::int64_t from_version = kUnknownSchemaVersion;
    std::int64_t students_before = -1;
    std::int64_t sessions_before = -1;
    std::optional<DurableEvidence> evidence;
    bool verified_snapshot = false;
};

std::optional<PreMigration> protect_before_migrating(Connection& live, const fs::path& live_path, const fs::path& snapshots,
                                                     StartupDataServices& services)
{
    PreMigration pre;
    auto version = read_schema_version(live);
    if (!version) {
        diagnose("[snapshots] pre-migration: could not read the schema version (corrupt or locked database?). Taking a "
                 "protective snapshot anyway and recording its version as unknown — a database whose version query is "
                 "failing is exactly the one that most needs a backup.");
    } else {
        if (*version == 0 || *version >= kLatest) return std::nullopt;
        pre.from_version = *version;
    }

    auto students = fallback_row_count(live, CountedTable::Students);
    if (!students)
        diagnose("[snapshots] pre-migration student count query failed; student display metadata is unavailable for this run.");
    auto sessions = fallback_row_count(live, CountedTable::Sessions);
    if (!sessions)
        diagnose("[snapshots] pre-migration session count query failed; session display metadata is unavailable for this run.");
    pre.students_before = students.value_or(-1);
    pre.sessions_before = sessions.value_or(-1);

    auto evidence = capture_durable_evidence(live);
    if (evidence)
        pre.evidence = std::move(*evidence);
    else
        diagnose("[snapshots] pre-migration durable-data evidence unavailable: {}", evidence.error());

    auto snapshot = services.write_pre_migration_snapshot(live_path, snapshots, pre.from_version);
    if (snapshot)
        pre.verified_snapshot = services.validate_backup_file(*snapshot);
    else
        diagnose("[snapshots] pre-migration snapshot failed: {}", snapshot.error());

    if (auto saved = services.record_unprotected_migration(!pre.verified_snapshot); !saved)
        diagnose("[snapshots] could not record unprotected_migration_version: {}", saved.error());
    return pre;
}

// After a successful migration that followed step 10: a loss (or a row-count
// drop) becomes a migration alert that must be durably published.
std::optional<StartupFailureCause> check_for_data_loss(Connection& live, PreMigration& pre, StartupDataServices& services)
{
    std::int64_t to_version = read_schema_version(live).value_or(kLatest);
    std::int64_t students_after = count_or_unknown(live, CountedTable::Students);
    std::int64_t sessions_after = count_or_unknown(live, CountedTable::Sessions);
    auto fallback = [&] { return row_count_drop_fallback(pre.students_before, students_after, pre.sessions_before, sessions_after); };

    std::optional<DataLossViolation> loss;
    if (!pre.evidence) {
        loss = fallback();
        if (!loss)
            diagnose("[snapshots] pre-migration durable-data evidence was unavailable; used the student/session count "
                     "fallback and observed no row-count drop for this run.");
    } else if (auto violation = verify_durable_evidence(std::move(*pre.evidence), live, pre.from_version, to_version)) {
        if (violation->invariant == DurableInvariant::InvariantUnavailable) {
            loss = fallback();
            if (!loss)
                diagnose("[snapshots] durable-data evidence could not be verified post-migration (transient read failure); "
                         "the student/session count fallback observed no row-count drop, so no alert was raised.");
        } else {
            loss = DataLossViolation{violation->table, std::string(invariant_name(violation->invariant))};
        }
    }
    if (!loss) return std::nullopt;

    diagnose("[snapshots] MIGRATION DATA LOSS DETECTED: table {}, invariant {}, students {}->{}, sessions {}->{}{}", loss->table,
             loss->invariant, pre.students_before, students_after, pre.sessions_before, sessions_after,
             pre.verified_snapshot ? "" : " (no verified pre-migration backup exists for this data)");
    MigrationAlertRecord alert;
    alert.at_unix = unix_now();
    alert.from_version = pre.from_version;
    alert.to_version = to_version;
    alert.students_before = pre.students_before;
    alert.students_after = students_after;
    alert.sessions_before = pre.sessions_before;
    alert.sessions_after = sessions_after;
    alert.affected_table = loss->table;
    alert.affected_invariant = loss->invariant;
    if (auto saved = services.publish_migration_alert(alert); !saved)
        return StartupFailureCause::with_detail(
            StartupFailureKind::AlertPublication,
            fmt::format("Confirmed migration data loss was detected, but its safety alert could not be durably published: {}",
                        saved.error()));
    return std::nullopt;
}

bool demo_file_is_foreign_or_damaged(const DbOpenError& error)
{
    const SqliteError* sqlite = error.sqlite_error();
    if (!sqlite) return false;
    int primary = sqlite->code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::expected<Connection, StartupFailureCause> open_demo_database(const fs::path& demo_path, std::span<const MigrationStep> steps)
{
    auto demo = open_connection(demo_path, OpenMode::ReadWriteCreate);
    if (!demo && demo_file_is_foreign_or_damaged(demo.error())) {
        // Made on another computer (or damaged): the demo data is disposable,
        // unlike the live database, which is never deleted here.
        log::warn("corvane_lib::db", "demo database at {} does not open with this computer's key or is damaged; recreating it",
                  demo_path.string());
        discard_database_file(-1, demo_path);
        demo = open_connection(demo_path, OpenMode::ReadWriteCreate);
    }
    if (!demo)
        return std::unexpected(
            StartupFailureCause::with_detail(StartupFailureKind::Demo, describe_db_open_error(demo.error(), demo_path)));
    if (auto migrated = run_migrations(*demo, steps); !migrated)
        return std::unexpected(StartupFailureCause::with_detail(
            StartupFailureKind::Demo, fmt::format("Failed to run demo database migrations: {}", migrated.error().message)));
    return std::move(*demo);
}

} // namespace

bool is_restore_leftover_name(std::string_view name)
{
    constexpr std::string_view kPrefix = ".corvane-restore-source-";
    if (!name.starts_with(kPrefix)) return false;
    name.remove_prefix(kPrefix.size());
    if (name.size() < 16) return false;
    for (char c : name.substr(0, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    name.remove_prefix(16);
    return name.empty() || name == "-wal" || name == "-shm" || name == "-journal";
}

std::optional<DataLossViolation> row_count_drop_fallback(std::int64_t students_before, std::int64_t students_after,
                                                         std::int64_t sessions_before, std::int64_t sessions_after)
{
    auto dropped = [](std::int64_t before, std::int64_t after) { return before >= 0 && after >= 0 && after < before; };
    if (dropped(students_before, students_after)) return DataLossViolation{"students", "RowCountDrop"};
    if (dropped(sessions_before, sessions_after)) return DataLossViolation{"sessions", "RowCountDrop"};
    return std::nullopt;
}

std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> open_databases(const OpenDatabasesOptions& options)
{
    auto fail = [&](StartupFailureCause cause) {
        return std::unexpected(OpenDatabasesFailure{std::move(cause), options.instance_lock_fd});
    };
    const fs::path live_path = options.data_dir / kLiveDatabaseName;
    StartupDataServices& services = *options.services;

    LiveFileState file = inspect_live_file(live_path);
    if (file == LiveFileState::Unencrypted) return fail(StartupFailureCause::plain(StartupFailureKind::Unencrypted));
    if (auto failure = take_key_custody(*options.keychain, file)) return fail(std::move(*failure));

    auto live = open_connection(live_path, OpenMode::ReadWriteCreate);
    if (!live) return fail(StartupFailureCause::open_live(std::move(live.error()), live_path));

    const fs::path snapshots = prepare_snapshots_dir(options.data_dir);
    services.remove_leftover_snapshot_staging(options.data_dir);
    if (snapshots != options.data_dir) services.remove_leftover_snapshot_staging(snapshots);
    remove_restore_leftovers(options.data_dir);
    services.retire_oauth_rows_in_snapshots(options.data_dir);
    if (snapshots != options.data_dir) services.retire_oauth_rows_in_snapshots(snapshots);

    std::optional<PreMigration> pre = protect_before_migrating(*live, live_path, snapshots, services);

    if (auto migrated = run_migrations(*live, options.steps); !migrated) {
        std::string message = fmt::format("Failed to run database migrations: {}", migrated.error().message);
        if (auto saved = services.record_migration_failure(message); !saved)
            diagnose("[snapshots] could not record migration_failure: {}", saved.error());
        if (pre && pre->verified_snapshot)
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
        if (auto failure = check_for_data_loss(*live, *pre, services)) return fail(std::move(*failure));
    }
    if (auto saved = services.record_migration_failure(std::nullopt); !saved)
        diagnose("[snapshots] could not clear migration_failure: {}", saved.error());

    auto demo = open_demo_database(options.data_dir / kDemoDatabaseName, options.steps);
    if (!demo) return fail(std::move(demo.error()));

    return std::make_unique<DbState>(live_path, std::move(*live), std::move(*demo), options.instance_lock_fd);
}

} // namespace corvane::db
