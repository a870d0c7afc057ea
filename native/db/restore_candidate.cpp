/*
 * Turns a staged backup into a finished database file that only needs to be renamed into place.
 * The bytes are copied and checked against the staged digest, then SQLite opens the copy to
 * re-encrypt, migrate and verify it, and lastly the file is reopened to confirm that it is still
 * the same inode. Raw descriptors and the SQLite connection are never open on the candidate
 * together. The live database is not touched here, so a failure at any point costs only the
 * candidate.
 */
#include "db/restore_candidate.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/durable_data.h"
#include "db/durable_file.h"
#include "db/file_handle.h"
#include "db/migration_steps.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/query_deadline.h"
#include "db/restore_schema.h"

namespace corvane::db {

namespace {

namespace fs = std::filesystem;



// Steps 8 to 18 on the open candidate; the caller closes the connection on
// a failure.
std::expected<void, std::string> migrate_and_verify(Connection& conn, const std::optional<SecretText>& passphrase)
{
    // With no passphrase the file keeps the key it was opened with. Otherwise its pages are
    // rewritten under the cached database key, since the live database is later opened without a
    // passphrase.
    if (passphrase) {
        std::optional<DatabaseKey> key = cached_database_key();
        if (!key) return std::unexpected(std::string("No database key is available to re-encrypt the restore candidate."));
        SecretText literal = raw_key_literal(*key); // zeroed when dropped, like the key copy
        if (sqlite3_rekey_v2(conn.handle(), "main", literal.data(), static_cast<int>(literal.size())) != SQLITE_OK)
            return std::unexpected(fmt::format("Cannot re-encrypt the restore candidate with this computer's key: {}",
                                               sqlite3_errmsg(conn.handle())));
    }
    if (auto on = conn.execute_batch("PRAGMA foreign_keys = ON;"); !on)
        return std::unexpected(fmt::format("Failed to configure restore candidate: {}", on.error().message));
    // The version before migrating decides which schema objects are expected, whether evidence is
    // taken and which range the evidence is checked over, so it must be read before run_migrations
    // changes it.
    std::optional<std::int64_t> from = read_schema_version(conn);
    if (!from) return std::unexpected(std::string("Could not read the restore candidate's schema version"));
    // No object of the backup's own (a trigger above all) may run during
    // the migration or reach the live database.
    if (auto objects = verify_schema_objects(conn, *from); !objects) return objects;
    // The evidence is a copy of every protected table, held in memory (it
    // must never reach an unencrypted temporary file): as large as the
    // backup's records. A backup of the current version has no migration
    // that could lose a record, so it is taken only when a step will run.
    const bool migrating = *from < static_cast<std::int64_t>(kLatestMigration);
    std::optional<DurableEvidence> evidence;
    if (migrating) {
        auto captured = capture_durable_evidence(conn);
        if (!captured)
            return std::unexpected(fmt::format("Could not capture durable-data evidence from restore candidate: {}", captured.error()));
        evidence = std::move(*captured);
    }
    if (auto migrated = run_migrations(conn); !migrated)
        return std::unexpected(fmt::format("Failed to run migrations on restored database: {}", migrated.error().message));
    std::int64_t to = read_schema_version(conn).value_or(static_cast<std::int64_t>(kLatestMigration));
    // With a backup at the latest version there is no evidence and this check is skipped.
    // Otherwise the captured records are compared with the migrated tables, and the first
    // violation names the table and the rule it broke.
    if (auto violation = evidence ? verify_durable_evidence(std::move(*evidence), conn, *from, to) : std::nullopt)
        return std::unexpected(fmt::format(
            "This backup could not be upgraded to the current version of Corvane without losing or changing protected "
            "records (table {}, invariant {}), so the restore was stopped. Your current database has NOT been changed — "
            "it is exactly as it was. Please contact support with this message and keep the backup file.",
            violation->table, invariant_name(violation->invariant)));
    if (auto present = require_protected_tables(conn); !present) return present;
    if (auto schema = verify_reference_schema(conn); !schema) return schema;
    // The same check as before the migration, now against the latest version, because the steps
    // may have added or dropped objects.
    if (auto objects = verify_schema_objects(conn, static_cast<std::int64_t>(kLatestMigration)); !objects) return objects;
    auto integrity = read_integrity_check(conn);
    if (!integrity) return std::unexpected(fmt::format("Failed to verify migrated restore candidate: {}", integrity.error()));
    // SQLite reports a sound database as the single text "ok"; other text describes the damage and
    // is passed on.
    if (*integrity != "ok")
        return std::unexpected(fmt::format("Migrated restore candidate failed integrity check: {}", *integrity));
    auto check = conn.prepare("PRAGMA foreign_key_check");
    if (!check) return std::unexpected(fmt::format("Failed to prepare foreign-key check: {}", check.error().message));
    auto row = check->step();
    if (!row) return std::unexpected(fmt::format("Foreign-key check failed: {}", row.error().message));
    if (*row)
        return std::unexpected(std::string("This backup has foreign-key violations after migration, so the restore was "
                                           "stopped. Your current database has NOT been changed."));
    return {};
}

} // namespace

PreparedCandidate::~PreparedCandidate() { close(); }

// Resetting fd makes a second call harmless, which matters because the swap closes the handle and
// the destructor calls this again. Device and inode are kept, as the swap compares them after
// closing.
void PreparedCandidate::close()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::expected<void, std::string> require_files_removed(const std::vector<fs::path>& paths)
{
    for (const auto& path : paths) {
        struct stat seen {};
        // lstat also sees a dangling link, which would otherwise block the exclusive create later
        // with a less helpful message.
        if (::lstat(path.c_str(), &seen) == 0)
            return std::unexpected(fmt::format("Could not remove the leftover file {} from an earlier restore. Delete "
                                               "it by hand and try the restore again.",
                                               path.string()));
    }
    return {};
}

std::expected<PreparedCandidate, std::string> prepare_restore_candidate(const StagedRestoreFile& staged, const fs::path& candidate,
                                                                        const std::optional<SecretText>& passphrase)
{
    // A -wal or -journal left by an earlier attempt could be applied by SQLite to the new copy, so
    // the whole set must be gone before a byte is written.
    remove_database_file_set(candidate);
    if (auto gone = require_files_removed({candidate, path_with_suffix(candidate, "-wal"), path_with_suffix(candidate, "-shm"),
                                           path_with_suffix(candidate, "-journal")});
        !gone)
        return std::unexpected(gone.error());
    if (staged.size() == 0) return std::unexpected(std::string("Backup file is empty."));
    if (staged.fd() < 0) return std::unexpected(std::string("Restore staging file is closed"));
    // The clone gives this function a descriptor it can close without closing the one that staged
    // owns.
    UniqueFd source(::fcntl(staged.fd(), F_DUPFD_CLOEXEC, 0));
    if (source.get() < 0) return std::unexpected(fmt::format("Cannot clone restore staging handle: {}", os_error_text(errno)));
    // A duplicated descriptor shares its file offset with the original, so an earlier read through
    // staged may have left it at the end. Without the seek the copy could come out short.
    if (::lseek(source.get(), 0, SEEK_SET) < 0)
        return std::unexpected(fmt::format("Cannot read staged restore: {}", os_error_text(errno)));

    // O_EXCL fails if something appeared at the path after the removal above, and 0600 keeps the
    // file readable by its owner alone.
    UniqueFd out(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(fmt::format("Failed to create restore candidate: {}", os_error_text(errno)));
    auto digest = copy_with_digest(source.get(), out.get(), staged.size());
    if (!digest) return std::unexpected(digest.error());
    // The digest is computed from the bytes actually copied, so a change to the staged file after
    // the user saw its preview is caught here. For example, one altered byte gives another digest
    // and the candidate is deleted.
    if (*digest != staged.digest()) {
        ::close(out.release());
        remove_database_file_set(candidate);
        return std::unexpected(std::string("The staged restore source contents changed after preview."));
    }
    if (auto synced = full_sync(out.get()); !synced)
        return std::unexpected(fmt::format("Failed to sync restore candidate: {}", synced.error()));
    // Device and inode are noted while the descriptor that wrote the bytes is still open. It is
    // then closed before SQLite opens the file, because closing a descriptor drops all POSIX locks
    // the process holds on that file, SQLite's included.
    struct stat written {};
    if (::fstat(out.get(), &written) != 0)
        return std::unexpected(fmt::format("Cannot inspect restore source: {}", os_error_text(errno)));
    ::close(out.release());
    ::close(source.release());

    KeySource key;
    if (passphrase) key = Passphrase{*passphrase};
    auto conn = open_connection(candidate, OpenMode::ReadWriteExisting, key);
    if (!conn) return std::unexpected(fmt::format("Cannot open the restore candidate: {}", fmt_db_open_error(conn.error())));
    std::expected<void, std::string> verified;
    {
        // The time limit grows from the backup's size and covers both migration and checks. The
        // scope ends it before the connection is closed, and explain gets the chance to reword an
        // error that the deadline caused.
        QueryDeadline bound(*conn, restore_query_limit(staged.size()));
        verified = migrate_and_verify(*conn, passphrase);
        if (!verified) verified = std::unexpected(bound.explain(verified.error()));
    }
    if (!verified) {
        conn->close();
        return std::unexpected(verified.error());
    }
    // The close must succeed, not just be tried: closing the last connection folds the -wal into
    // the main file, and the swap later renames the main file alone.
    if (auto closed = conn->close_checked(); !closed)
        return std::unexpected(fmt::format("Failed to close the restore candidate: {}", closed.error().message));

    // Opened without O_CREAT, so a candidate that has vanished is an error and not a new empty
    // file.
    int reopened = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
    if (reopened < 0) return std::unexpected(fmt::format("Failed to reopen restore candidate: {}", os_error_text(errno)));
    // Built at once with zero identity so that its destructor closes the descriptor on the early
    // returns below.
    PreparedCandidate prepared(reopened, 0, 0);
    struct stat now {};
    if (::fstat(reopened, &now) != 0)
        return std::unexpected(fmt::format("Failed to reopen restore candidate: {}", os_error_text(errno)));
    // SQLite rewrites the file in place, so the inode stays the same through re-encryption and
    // migration. If 812 was written and 900 is found now, another file was put at the path.
    if (now.st_dev != written.st_dev || now.st_ino != written.st_ino)
        return std::unexpected(std::string("The restore candidate changed unexpectedly and was not installed."));
    prepared.device = now.st_dev;
    prepared.inode = now.st_ino;
    return prepared;
}

} // namespace corvane::db
