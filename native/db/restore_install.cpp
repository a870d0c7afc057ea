/*
 * Replaces the live database with a prepared candidate and brings the program's state into line
 * with the result. The path runs from a command to confirm_restore or restore_managed_snapshot,
 * which check the source, then to install_and_settle, which takes the locks and lends the live
 * connection to install_staged_restore. There the candidate is prepared, the live database is
 * closed and snapshotted, and the swap renames the file. The outcome tells how far this got:
 * Refused returns the open connection, LiveClosed means the old file is still in place, Replaced
 * means it is not, and Installed carries the new connection.
 */
#include "db/restore_install.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "config/app_context.h"
#include "base/async_runtime.h"
#include "base/event_sink.h"
#include "commands/command_table.h"
#include "commands/parameters.h"
#include "db/backup_commands.h"
#include "db/file_handle.h"
#include "db/open_connection.h"
#include "db/snapshot_files.h"
#include "db/snapshot_state.h"
#include "db/snapshot_writer.h"
#include "platform/app_data_dir.h"

namespace corvane::db {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;


// For failures while the live connection is still held: it travels back in the outcome so that
// install_and_settle can put it in place again.
InstallOutcome refused(std::string text, Connection connection)
{
    InstallOutcome out;
    out.kind = InstallOutcome::Kind::Refused;
    out.text = std::move(text);
    out.connection = std::move(connection);
    return out;
}

// For failures after the live connection was closed but before the rename. The outcome has no
// connection, so the caller has to reopen the old file.
InstallOutcome live_closed(std::string text)
{
    InstallOutcome out;
    out.kind = InstallOutcome::Kind::LiveClosed;
    out.text = std::move(text);
    return out;
}

// For trouble after the rename, when going back to the old file is no longer possible. durability
// is true when only the flush to disk is unconfirmed, and it selects the message the user sees.
InstallOutcome replaced(std::string text, std::optional<fs::path> snapshot, bool durability)
{
    InstallOutcome out;
    out.kind = InstallOutcome::Kind::Replaced;
    out.text = std::move(text);
    out.pre_restore_snapshot = std::move(snapshot);
    out.durability = durability;
    return out;
}

std::expected<std::pair<dev_t, ino_t>, std::string> identity_of(const fs::path& path)
{
    // The identity is read from an open descriptor and not from the path, so it belongs to the
    // regular file that was opened; a link at the path is refused.
    auto opened = open_regular_file_nofollow(path);
    if (!opened) return std::unexpected(opened.error());
    auto identity = file_identity(*opened);
    ::close(*opened);
    return identity;
}

// Installs with restore_lock and the live connection's lock held, then
// settles DbState and tells the windows. `after_installed` runs once a
// restore is in, after the connection lock is released and before the event.
std::expected<void, std::string> install_and_settle(DbState& state, const fs::path& data_folder, const StagedRestoreFile& staged,
                                                    const std::optional<SecretText>& passphrase, app::EventSink& events,
                                                    const std::function<void()>& after_installed)
{
    // restore_lock is taken before the connection's lock and held until the event is sent, so
    // restores run one after another. Other code that needs both must take them in this order.
    std::unique_lock restore(state.restore_lock());
    auto snapshots = ensure_snapshots_dir(data_folder);
    if (!snapshots) return std::unexpected(snapshots.error());

    GuardedConnection& guarded = state.live();
    std::unique_lock connection_lock(guarded.mutex);
    if (guarded.mutex.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
    // An in-memory database stands in while the live connection is away, so guarded.connection
    // holds an open handle throughout. It is opened first because a failure here can still return
    // with nothing touched.
    sqlite3* memory = nullptr;
    int rc = sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection placeholder(memory);
    if (rc != SQLITE_OK)
        return std::unexpected(fmt::format("Failed to prepare the restore: {}", memory ? sqlite3_errmsg(memory) : sqlite3_errstr(rc)));
    // After the swap the variable placeholder holds the live connection and guarded.connection the
    // in-memory one. Users of the connection are kept out by the mutex meanwhile.
    std::swap(guarded.connection, placeholder); // the installation owns the live connection now
    const fs::path live = state.live_path();
    InstallOutcome outcome = install_staged_restore(std::move(placeholder), live, staged, *snapshots, passphrase);

    std::optional<std::string> reply;
    std::optional<std::pair<std::string, Json>> event;
    switch (outcome.kind) {
    // The one outcome without a reply text, and so the only one that returns success.
    case InstallOutcome::Kind::Installed:
        guarded.connection = std::move(outcome.connection);
        clear_database_unavailable(state);
        event = {"db-restored", nullptr};
        break;
    // The connection never closed, so it goes back as it was, with no event and no change to the
    // availability state.
    case InstallOutcome::Kind::Refused:
        guarded.connection = std::move(outcome.connection);
        reply = outcome.text;
        break;
    case InstallOutcome::Kind::LiveClosed: {
        // The old file is still at the live path, so it is opened again. If that works the user
        // only learns why the restore stopped; if not, the database is marked unavailable and the
        // in-memory connection stays in place until a restart.
        auto reopened = reopen_live_database(live);
        if (reopened) {
            guarded.connection = std::move(*reopened);
            clear_database_unavailable(state);
            reply = outcome.text;
        } else {
            std::string t1 = fmt::format("{} — and the existing database could not be reopened ({}). Nothing was changed "
                                         "on disk: your database is exactly as it was. Please restart Corvane.",
                                         outcome.text, describe_db_open_error(reopened.error(), live));
            set_database_unavailable(state, t1);
            event = {"db-unavailable", t1};
            reply = t1;
        }
        break;
    }
    // The new file is at the live path but no connection to it is kept, so the database is marked
    // unavailable in both variants. The text names the safety snapshot when there is one, as that
    // is the way back to the old data.
    case InstallOutcome::Kind::Replaced: {
        std::string note = outcome.pre_restore_snapshot
                               ? fmt::format(" The database it replaced was saved to {}.", outcome.pre_restore_snapshot->string())
                               : std::string();
        std::string t2 =
            outcome.durability
                ? fmt::format("The restore replaced {} with the backup you chose, but Corvane could not confirm the change "
                              "was durably written to disk ({}). A crash or power loss before the next successful write "
                              "could undo it.{} Please restart Corvane; if your restored data is not present afterward, run "
                              "the restore again.",
                              live.string(), outcome.text, note)
                : fmt::format("The restore COMPLETED: {} now holds the backup you chose, and your previous data has been "
                              "replaced.{} Corvane could not reopen the restored database ({}), so it cannot show it to you "
                              "until you restart. Please restart Corvane.",
                              live.string(), note, outcome.text);
        set_database_unavailable(state, t2);
        event = {"db-unavailable", t2};
        reply = t2;
        break;
    }
    }
    // Released before the callback and the event, so that a listener that queries the database
    // straight away does not wait on this thread.
    connection_lock.unlock();
    if (outcome.kind == InstallOutcome::Kind::Installed && after_installed) after_installed();
    if (event) events.emit(event->first, event->second);
    restore.unlock();
    if (reply) return std::unexpected(*reply);
    return {};
}

} // namespace

// Used after a swap to open the new file and after a stopped restore to open the old one.
std::expected<Connection, DbOpenError> reopen_live_database(const fs::path& live)
{
    auto conn = open_connection(live, OpenMode::ReadWriteCreate);
    if (conn) (void)conn->execute_batch(kHeldConnectionCacheSize); // a smaller cache only costs speed
    return conn;
}

std::expected<ConfirmableRestore, std::string> take_confirmable_restore(const std::string& token)
{
    auto pending = take_pending_restore(token);
    if (!pending) return std::unexpected(pending.error());
    // The preview may have ended with the passphrase still unknown. Stopping here avoids closing
    // the live database for a file that cannot be opened.
    if (pending->unlock.kind == RestoreUnlock::Kind::PassphraseRequired)
        return std::unexpected(std::string("This backup still needs its passphrase before it can be restored."));
    if (auto unchanged = verify_staged_file_unchanged(pending->staged); !unchanged) return std::unexpected(unchanged.error());
    ConfirmableRestore out;
    out.staged = std::move(pending->staged);
    // The passphrase is handed on only if the backup was unlocked with one. Its presence later
    // makes migrate_and_verify re-encrypt the candidate.
    if (pending->unlock.kind == RestoreUnlock::Kind::Passphrase) out.passphrase = std::move(pending->unlock.passphrase);
    return out;
}

std::expected<void, std::string> remove_side_files_or_fail(const fs::path& path)
{
    // The removal reports nothing itself, so the check after it is what turns a file left behind
    // into a failure.
    remove_side_files(path);
    return require_files_removed({path_with_suffix(path, "-wal"), path_with_suffix(path, "-shm"), path_with_suffix(path, "-journal")});
}

// The order matters: the identity is checked, the rename done, the identity checked again, side
// files removed and the folder flushed. A result of NotInstalled means the live path still holds
// the old file; the other kinds come after the rename.
SwapOutcome swap_in_restore_candidate(PreparedCandidate& candidate, StagingFileGuard& guard, const fs::path& candidate_path,
                                      const fs::path& live)
{
    using Kind = SwapOutcome::Kind;
    candidate.close();
    auto before = identity_of(candidate_path);
    if (!before) return {Kind::NotInstalled, fmt::format("Cannot verify restore candidate: {}", before.error())};
    // Compares with the identity recorded when preparation ended. If that was inode 812 and the
    // path now leads to 900, the file was exchanged in between and is not installed.
    if (before->first != candidate.device || before->second != candidate.inode)
        return {Kind::NotInstalled, "The restore candidate changed unexpectedly and was not installed."};
    // rename replaces the live file in one step, so the path holds either the old database or the
    // new one, never a part of each.
    if (::rename(candidate_path.c_str(), live.c_str()) != 0)
        return {Kind::NotInstalled, fmt::format("Failed to move restored database into place: {}", os_error_text(errno))};
    // Something could still have changed between the first check and the rename, so the file now
    // at the live path must show the same device and inode.
    auto after = identity_of(live);
    if (!after) return {Kind::NotVerified, fmt::format("The restored database could not be verified after the swap: {}", after.error())};
    if (*after != *before) return {Kind::NotVerified, "The file installed at the database path is not the prepared restore candidate."};
    // From here the file belongs to the live path, so the guard must no longer treat it as a
    // leftover.
    guard.disarm();
    // A -wal or -journal of the replaced database would be taken by SQLite as belonging to the new
    // file, so these must go before the file is opened.
    if (auto gone = remove_side_files_or_fail(live); !gone) return {Kind::SidecarsRemain, gone.error()};
    // Flushing the folder makes the rename and the removals last through a power loss. It comes
    // last so that one flush covers them all.
    if (auto synced = sync_parent_directory(live); !synced) return {Kind::DurabilityUnconfirmed, synced.error()};
    return {Kind::Installed, {}};
}

InstallOutcome install_staged_restore(Connection live_connection, const fs::path& live, const StagedRestoreFile& staged,
                                      const fs::path& snapshots, const std::optional<SecretText>& passphrase)
{
    const fs::path candidate_path = restore_candidate_path(live);
    StagingFileGuard guard(candidate_path); // removes the candidate unless the swap installs it
    // The long work of copying, migrating and checking happens while the live connection is still
    // open, so a bad backup is refused without closing anything.
    auto prepared = prepare_restore_candidate(staged, candidate_path, passphrase);
    if (!prepared) return refused(prepared.error(), std::move(live_connection));
    {
        // Moves the content of the -wal into the main file and empties it, so that the main file
        // alone holds all data for the snapshot. The block ends the statement before the close
        // below, since SQLite does not close a connection cleanly while a statement is open on it.
        auto checkpoint = live_connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) return refused(fmt::format("WAL checkpoint failed: {}", checkpoint.error().message), std::move(live_connection));
        auto row = checkpoint->step();
        if (!row) return refused(fmt::format("WAL checkpoint failed: {}", row.error().message), std::move(live_connection));
        // The first column is SQLite's busy flag: 0 means the checkpoint ran through, 1 that
        // another reader or writer blocked it. With 1, data could remain in the -wal, so the
        // restore is refused.
        auto busy = *row ? checkpoint->column_int64(0) : std::expected<std::int64_t, SqliteError>(0);
        if (!busy) return refused(fmt::format("WAL checkpoint failed: {}", busy.error().message), std::move(live_connection));
        if (*busy != 0) return refused("Database is busy, cannot checkpoint. Please try again.", std::move(live_connection));
    }
    if (auto closed = live_connection.close_checked(); !closed)
        return refused(fmt::format("Failed to close the current database: {}", closed.error().message), std::move(live_connection));

    std::optional<fs::path> pre_restore;
    struct stat seen {};
    // With no database at the live path there is nothing to save, and the restore goes on with
    // pre_restore left empty.
    if (::stat(live.c_str(), &seen) == 0) {
        SnapshotWriteOutcome written = write_snapshot(live, snapshots, SnapshotKind::pre_restore());
        // Only a snapshot known to be on the device lets the restore go on. One that was published
        // but not confirmed is kept and named in the message, yet still stops the restore, because
        // after the swap it would be the only copy of the old data.
        switch (written.status) {
        case SnapshotWriteOutcome::Status::Durable: pre_restore = written.path; break;
        case SnapshotWriteOutcome::Status::Failed: return live_closed(written.failure_text());
        case SnapshotWriteOutcome::Status::PublishedNotDurable:
            return live_closed(fmt::format("The pre-restore safety snapshot could not be confirmed as durably saved ({}), so "
                                           "the restore was stopped before your database was touched. The complete safety "
                                           "snapshot was kept at {}.",
                                           written.error, written.path.string()));
        }
    }
    SwapOutcome swap = swap_in_restore_candidate(*prepared, guard, candidate_path, live);
    switch (swap.kind) {
    case SwapOutcome::Kind::Installed: {
        auto reopened = reopen_live_database(live);
        // The swap itself succeeded, so the failure to open is reported as Replaced with
        // durability false, which gives the message that the restore completed but needs a
        // restart.
        if (!reopened) return replaced(describe_db_open_error(reopened.error(), live), pre_restore, false);
        InstallOutcome out;
        out.kind = InstallOutcome::Kind::Installed;
        out.connection = std::move(*reopened);
        out.pre_restore_snapshot = pre_restore;
        return out;
    }
    case SwapOutcome::Kind::NotInstalled: return live_closed(swap.text);
    // In these two cases the rename has already taken place, so the old database is no longer at
    // the path and LiveClosed would be wrong.
    case SwapOutcome::Kind::NotVerified:
    case SwapOutcome::Kind::SidecarsRemain: return replaced(swap.text, pre_restore, false);
    case SwapOutcome::Kind::DurabilityUnconfirmed: return replaced(swap.text, pre_restore, true);
    }
    // Each case above returns; this gives the function a result if kind holds none of the listed
    // values.
    return live_closed("The restore stopped for an unknown reason.");
}

std::expected<void, std::string> confirm_restore(DbState& state, const fs::path& data_folder, const std::string& token,
                                                 app::EventSink& events)
{
    auto confirmable = take_confirmable_restore(token);
    if (!confirmable) return std::unexpected(confirmable.error());
    // Reads the staged content again before the locks are taken, so a changed file is refused
    // without holding up the database. prepare_restore_candidate compares the digest once more
    // while copying.
    if (auto same = verify_staged_content(confirmable->staged); !same) return same;
    return install_and_settle(state, data_folder, confirmable->staged, confirmable->passphrase, events, {});
}

std::expected<void, std::string> restore_managed_snapshot(DbState& state, const fs::path& data_folder, const std::string& file_name,
                                                          app::EventSink& events)
{
    // The name is joined to the snapshots folder below, so it is checked before a path is built
    // from it.
    if (auto name = check_snapshot_file_name(file_name); !name) return name;
    auto snapshots = ensure_snapshots_dir(data_folder);
    if (!snapshots) return std::unexpected(snapshots.error());
    // The snapshot is staged first and the later steps read only the staged file, so the result no
    // longer depends on the original staying unchanged.
    auto staged = stage_restore_source(*snapshots / file_name, state.live_path());
    if (!staged) return std::unexpected(staged.error());
    if (auto sized = check_backup_size(staged->size(), false); !sized) return sized;
    // Asked before the open, so that an unencrypted backup gets a clear message instead of a
    // failed decryption.
    auto plain = staged_file_is_plaintext(*staged);
    if (!plain) return std::unexpected(plain.error());
    if (*plain)
        return std::unexpected(std::string("This backup was made by a version of Corvane that did not encrypt its records, so "
                                           "it cannot be restored. Contact support for help converting it safely."));
    // The scope closes the read-only connection before the installation begins; only the schema
    // version is kept from it.
    std::int64_t version = 0;
    {
        auto conn = open_connection(staged->path(), OpenMode::ReadOnly);
        if (!conn) return std::unexpected(fmt::format("Cannot open database: {}", fmt_db_open_error(conn.error())));
        auto summary = validate_restore_source(*conn, staged->size());
        if (!summary) return std::unexpected(summary.error());
        version = summary->schema_version;
    }
    bool clear_alert = false;
    SnapshotState scheduler = load_snapshot_state(data_folder);
    // The alert matters only if this backup would go through the recorded upgrade again. With
    // to_version 40, a backup at 38 is affected and one at 40 is not.
    if (scheduler.migration_alert && version < scheduler.migration_alert->to_version) {
        if (scheduler.migration_alert->app_latest_migration > 56)
            return std::unexpected(std::string(
                "This backup is from before a data upgrade that lost records. Restoring it now would re-run that upgrade "
                "and lose them again. The backup is safe — install the update that fixes this, then restore. You can "
                "export a copy in the meantime."));
        // Only noted here and carried out after the installation, so a restore that fails leaves
        // the alert standing.
        clear_alert = true;
    }
    if (auto same = verify_staged_content(*staged); !same) return same;
    // No passphrase is passed because the snapshot was opened above without one, so it needs no
    // new key. The callback may capture by reference, as install_and_settle runs it before
    // returning.
    return install_and_settle(state, data_folder, *staged, std::nullopt, events, [&] {
        if (clear_alert) clear_migration_alert_after_restore(data_folder);
    });
}

// Only for failures where the live database was left alone, because the message promises that.
// text follows a full stop, so it should be a sentence of its own.
Json restore_failure_live_untouched(const std::string& text, bool restore_may_help)
{
    Json out = Json::object();
    out["outcome"] = "liveUntouched";
    out["message"] = "Nothing was changed. " + text;
    out["restoreMayHelp"] = restore_may_help;
    out["startup"] = nullptr;
    return out;
}

void register_restore_install_commands(commands::CommandTable& table)
{
    using commands::AppHandle;
    using commands::app_handle;
    using commands::arg;
    using commands::Mode;
    using commands::state;
    using Outcome = std::expected<void, std::string>;

    table.bind("confirm_restore", Mode::Task, state<DbState>("state"), arg<std::string>("token"), app_handle,
               [](DbState& db, std::string token, AppHandle app) {
                   // The job holds pointers to the database state and the event sink, so both must
                   // outlive it. The token and bundle identifier are its own copies.
                   auto job = [db = &db, token = std::move(token), events = &app.events,
                               bundle = app.context.config.bundle_identifier]() -> Outcome {
                       auto folder = platform::app_data_dir(bundle);
                       if (!folder) return std::unexpected(folder.error());
                       return confirm_restore(*db, *folder, token, *events);
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("restore_managed_snapshot", Mode::Task, state<DbState>("state"), arg<std::string>("fileName"), app_handle,
               [](DbState& db, std::string file_name, AppHandle app) {
                   auto job = [db = &db, file_name = std::move(file_name), events = &app.events,
                               bundle = app.context.config.bundle_identifier]() -> Outcome {
                       auto folder = platform::app_data_dir(bundle);
                       if (!folder) return std::unexpected(folder.error());
                       return restore_managed_snapshot(*db, *folder, file_name, *events);
                   };
                   // Staging, migrating and flushing can take long, so the work runs as a blocking
                   // job, as for confirm_restore.
                   return runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::db
