/*
 * Turns database files into passphrase copies and takes manual snapshots. For a copy, the
 * passphrase and destination are checked first, then the raw bytes are staged in the data folder,
 * re-keyed, checked and synced there, and finally renamed to the destination. A StagedCopy carries
 * the guard of the staged file along that chain, so a failing step removes the file simply by
 * returning. The live backup and the manual snapshot share the state's restore lock; the backup
 * also takes the database lock and releases both before the slow re-keying. The command bindings
 * run this work as jobs on the blocking pool and log each failure.
 */
#include "db/backup_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "config/app_context.h"
#include "base/log_targets.h"
#include "base/async_runtime.h"
#include "commands/command_table.h"
#include "commands/json_writer.h"
#include "commands/parameters.h"
#include "db/connection.h"
#include "db/file_handle.h"
#include "db/open_connection.h"
#include "db/snapshot_check_cache.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"
#include "platform/export_staging.h"
#include "platform/panel_choices.h"
#include "platform/app_data_dir.h"

namespace corvane::db {

namespace {

namespace fs = std::filesystem;

// Entries must be lower case, since the resolved path is lower-cased before the comparison. They
// match at the start of the path alone: "/Library/x" is refused, while "/Users/ann/Library/x"
// begins with "/users" and passes.
constexpr std::array<std::string_view, 6> kRefusedPrefixes = {"/system", "/library", "/usr", "/bin", "/sbin", "/etc"};
// An attempt is used up only when the name already exists; another error from open ends the search
// at once.
constexpr int kStagingAttempts = 32;
// A backup holds every record: it is the user's alone, like the database.
constexpr mode_t kBackupFileMode = 0600;
// Lets refuse_app_data_destination protect this identifier's folder as well when the program runs
// under a different one.
constexpr std::string_view kBuiltInIdentifier = "com.corvane.app";

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 masks to C0
// and counts, A9 masks to 80 and does not, which gives 1.
std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Compares whole components, so "a/../b" is caught while a name such as "a..b" passes.
bool has_dot_dot(const fs::path& path)
{
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Whether `inner` lies inside `outer` (or is it), component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer)
{
    // Walking components rather than characters keeps "/data/app2" from passing as a part of
    // "/data/app", which a text prefix test would allow.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // a trailing separator
        // When `inner` runs out first it is an ancestor of `outer`, not a part of it: "/a" does
        // not lie inside "/a/b".
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The longest leading part that resolves, resolved, with the rest appended.
fs::path normalised(const fs::path& path)
{
    // Filled from the deepest name upwards, so it is read backwards when appended. For "/a/b/c/d"
    // where just "/a/b" exists it holds d, c, and the result is the resolved "/a/b" followed by c
    // and d.
    std::vector<fs::path> rest;
    fs::path head = path;
    for (;;) {
        std::error_code error;
        fs::path resolved = fs::canonical(head, error);
        if (!error) {
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) resolved /= *it;
            return resolved;
        }
        // Ends the loop at the root, or once a relative path is used up; the path then comes back
        // unchanged.
        if (!head.has_relative_path() || head.parent_path() == head) return path;
        rest.push_back(head.filename());
        head = head.parent_path();
    }
}

// Owns neither the file nor the descriptor: the receiver must put the path under a guard and the
// descriptor into a UniqueFd before anything else can fail.
struct StagingFile {
    fs::path path;
    int fd;
};

// A hidden staging file of our own in `folder`, readable by the user alone:
// ".corvane-export-<pid>-<n>.tmp", the name that the sweep of leftovers
// knows. The data folder holds the copy under this computer's key while it
// is re-keyed; the destination's folder only ever sees the re-keyed bytes.
std::expected<StagingFile, std::string> create_staging_file_in(const fs::path& folder)
{
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        // The counter moves on with each attempt, so a name found taken is not tried again by the
        // next one.
        const std::uint64_t n = platform::export_staging_counter().fetch_add(1);
        fs::path candidate = folder / platform::export_staging_name(::getpid(), n);
        // O_CREAT with O_EXCL fails with EEXIST when the name is taken, even by a symbolic link,
        // so an existing file is never opened or truncated here.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kBackupFileMode);
        if (fd >= 0) return StagingFile{candidate, fd};
        if (errno == EEXIST) continue;
        return std::unexpected(fmt::format("Cannot write to {}: {}", folder.string(), os_error_text(errno)));
    }
    return std::unexpected(std::string("Could not create a temporary file next to the destination."));
}

// Copies every byte of `source` into `out` and syncs it.
std::expected<void, std::string> copy_file_into(const fs::path& source, int out)
{
    // The source's descriptor belongs to this function, but `out` stays open and the caller's to
    // close, on failure too.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(fmt::format("Failed to read the database: {}", os_error_text(errno)));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the call before it read anything; trying again loses no bytes.
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Failed to read the database: {}", os_error_text(errno)));
        }
        if (got == 0) break;
        // write may accept fewer bytes than asked. With 1048576 bytes read and 600000 taken by the
        // first call, the next one starts at offset 600000 with 448576 to go.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(fmt::format("Failed to write the copy: {}", os_error_text(errno)));
            }
            done += put;
        }
    }
    // Synced before success is reported, because the callers later rename the file into place; a
    // rename ahead of the data could leave a damaged file under the final name after a power loss.
    if (auto synced = full_sync(out); !synced)
        return std::unexpected(fmt::format("Failed to flush the copy to disk: {}", synced.error()));
    return {};
}

// Copies that earlier versions staged beside the destination as
// "{name}.db.{pid}.{n}.tmp" and a killed backup left there: each a whole or
// partial copy under this computer's key. Only those of a process that no
// longer runs are removed.
void sweep_earlier_backup_staging(const fs::path& folder)
{
    // Empty text does not count as digits, so a name with nothing between two dots is left alone.
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string_view rest = name;
        if (!rest.ends_with(".tmp")) continue;
        // The name is taken apart from its end. "notes.db.4321.7.tmp" loses ".tmp", then the
        // counter 7, then the process id 4321, and what remains, "notes.db", must end in ".db". A
        // name that fails one of these steps is skipped.
        rest.remove_suffix(4);
        auto dot = rest.rfind('.');
        if (dot == std::string_view::npos || !digits(rest.substr(dot + 1))) continue;
        rest = rest.substr(0, dot);
        dot = rest.rfind('.');
        // The difference counts the dot as well, so at most ten digits reach std::stol, which
        // throws on a number too large for it.
        if (dot == std::string_view::npos || !digits(rest.substr(dot + 1)) || rest.size() - dot > 11) continue;
        const long pid = std::stol(std::string(rest.substr(dot + 1)));
        // Zero and negative ids must not reach kill, which takes them as process groups. Files
        // under our own id are skipped, since this process is running.
        if (!rest.substr(0, dot).ends_with(".db") || pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 delivers nothing and just tests for the process. ESRCH alone proves that it is
        // gone; EPERM, for instance, means it runs under another user, and its file stays.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        // lstat looks at the entry itself, so a symbolic link with a matching name is not a
        // regular file here and is kept.
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) log::kBackupLog.info("removed a copy left by an interrupted backup: {}", name);
    }
}

// Takes the text out of the argument and wipes what the argument held.
SecretText take_secret(std::string& text)
{
    SecretText secret(text);
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    return secret;
}

// Sets `resolved` only when all checks pass. The data folder check needs the canonical path from
// the first step, because links in the path as given could hide where it leads.
std::expected<void, std::string> check_destination(const std::string& path, std::string_view bundle_identifier,
                                                   const DestinationChosen& chosen, fs::path& resolved)
{
    auto valid = validate_user_file_path(path);
    if (!valid) return std::unexpected(valid.error());
    if (auto refused = refuse_app_data_destination(*valid, bundle_identifier); !refused) return refused;
    // An empty function means no save dialog state was there, and refuses the path. Otherwise the
    // path may have been recorded as the page spells it or in its resolved form, so both are
    // tried.
    if (!chosen || !(chosen(path) || chosen(valid->string()))) return std::unexpected(std::string(kDestinationNotChosenText));
    resolved = *valid;
    return {};
}

} // namespace

// The limit is in code points, not bytes: six "é" take 12 bytes but count as 6 and are refused,
// while twelve of them pass.
std::expected<void, std::string> check_backup_passphrase(SecretText& passphrase)
{
    if (code_points(passphrase.view()) >= kMinimumPassphraseLength) return {};
    passphrase.clear();
    return std::unexpected(std::string("Use a passphrase of at least 12 characters."));
}

// export_snapshot appends the name to the snapshots folder, so it must stay a single component:
// with a separator it could lead to another folder, and an absolute right-hand side would replace
// the folder altogether.
std::expected<void, std::string> check_snapshot_file_name(std::string_view file_name)
{
    if (file_name.find('/') != std::string_view::npos || file_name.find('\\') != std::string_view::npos)
        return std::unexpected(std::string("Invalid snapshot name."));
    if (!parse_snapshot_file_name(file_name)) return std::unexpected(std::string("Not a managed snapshot."));
    return {};
}

// An existing path is resolved as a whole, so a link is judged by its target. For a new file the
// folder is resolved and the name appended, as canonical fails on a path that does not exist.
std::expected<fs::path, std::string> validate_user_file_path(const fs::path& path)
{
    // Must come before resolving, which removes the ".." components and would leave nothing to
    // refuse.
    if (has_dot_dot(path)) return std::unexpected(std::string("Path must not contain '..' components"));
    fs::path resolved;
    std::error_code error;
    if (fs::exists(path, error)) {
        resolved = fs::canonical(path, error);
        if (error) return std::unexpected(fmt::format("Cannot resolve path: {}", error.message()));
    } else {
        fs::path parent = path.parent_path();
        // A bare name such as "backup.db" has an empty parent and is refused rather than placed in
        // the current directory.
        if (parent.empty()) return std::unexpected(std::string("Invalid path: no parent directory"));
        if (!fs::is_directory(parent, error)) return std::unexpected(std::string("Destination directory does not exist"));
        fs::path folder = fs::canonical(parent, error);
        if (error) return std::unexpected(fmt::format("Cannot resolve parent directory: {}", error.message()));
        if (!path.has_filename()) return std::unexpected(std::string("Invalid path: no file name"));
        resolved = folder / path.filename();
    }
    // The refused folders are ASCII: lower-casing ASCII letters is enough to
    // compare any spelling of them.
    std::string lowered = resolved.string();
    // On a file system that ignores case, "/SYSTEM/x" names the same place as "/System/x"; both
    // become "/system/x" here.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view prefix : kRefusedPrefixes)
        if (lowered.starts_with(prefix)) return std::unexpected(fmt::format("Cannot use path inside {}", prefix));
    return resolved;
}

std::expected<void, std::string> refuse_app_data_destination(const fs::path& resolved, std::string_view bundle_identifier)
{
    auto app_folder = platform::app_data_dir(bundle_identifier);
    // Without a known data folder nothing can be ruled out, so the destination is refused.
    if (!app_folder) return std::unexpected(app_folder.error());
    const fs::path user_folder = app_folder->parent_path();
    if (!resolved.has_parent_path()) return {};
    // The destination's folder is compared, not the file. Subfolders are refused too: a file in
    // the data folder's snapshots folder has a parent that lies inside it.
    const fs::path parent = normalised(resolved.parent_path());
    // Both sides go through normalised, so links do not make equal folders look different, and a
    // data folder that does not exist yet can still be compared.
    for (const fs::path& data : {*app_folder, user_folder / kBuiltInIdentifier}) {
        if (lies_inside(parent, normalised(data)))
            return std::unexpected(std::string(
                "That folder is where Corvane keeps its own records and backups. Choose a different folder."));
    }
    return {};
}

// Takes no lock itself. The source must not change while it is read: backup_database holds its
// locks around this call, and a snapshot is a closed file.
std::expected<StagedCopy, std::string> stage_raw_copy(const fs::path& source, const fs::path& private_folder,
                                                      const fs::path& destination)
{
    const fs::path folder = destination.parent_path();
    if (folder.empty()) return std::unexpected(std::string("Invalid destination: no parent directory"));
    if (!destination.has_filename() || !commands::is_valid_utf8(destination.filename().string()))
        return std::unexpected(std::string("Invalid destination: no file name"));

    // Copies that a killed backup left behind, in both folders.
    platform::sweep_export_staging_files(private_folder);
    // The two sweeps of the destination's folder look for different names: the hidden
    // ".corvane-export-" files and the older "{name}.db.{pid}.{n}.tmp" ones.
    platform::sweep_export_staging_files(folder);
    sweep_earlier_backup_staging(folder);
    auto staging = create_staging_file_in(private_folder);
    if (!staging) return std::unexpected(staging.error());
    // The guard takes the path before the first step that can fail, so each return below removes
    // the partial file. `out` is declared later and therefore closes before the guard acts.
    StagedCopy staged{std::make_unique<StagingFileGuard>(staging->path), destination};
    UniqueFd out(staging->fd);
    if (auto copied = copy_file_into(source, out.get()); !copied) return std::unexpected(copied.error());
    // Closed by hand because close can still report a write error, which a destructor would lose.
    // release() hands the descriptor over first, so it is not closed twice.
    if (::close(out.release()) != 0)
        return std::unexpected(fmt::format("Failed to flush the copy to disk: {}", os_error_text(errno)));
    return staged;
}

// Works on the staged file in place; after a failure the file may be partly re-keyed, and the
// caller must discard it. publish_passphrase_copy does so through its guard.
std::expected<void, std::string> rekey_copy_with_passphrase(const fs::path& staged, const SecretText& passphrase)
{
    auto conn = open_connection(staged, OpenMode::ReadWriteExisting);
    if (!conn) return std::unexpected(fmt::format("Cannot open the copy to encrypt it: {}", fmt_db_open_error(conn.error())));
    // In WAL mode new pages could sit in a separate file beside the copy, and the later rename
    // moves one file only. DELETE mode keeps the result in the main file.
    auto mode = query_text(*conn, "PRAGMA journal_mode = DELETE");
    if (!mode) return std::unexpected(fmt::format("Cannot switch the copy to a single file: {}", mode.error().message));
    std::string lowered = *mode;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lowered != "delete") return std::unexpected(fmt::format("The copy stayed in {} journal mode.", *mode));
    // The passphrase goes to the library as a key, never into SQL text; the
    // library derives the page key from it with the pinned SQLCipher 4
    // settings.
    int rc = sqlite3_rekey_v2(conn->handle(), "main", passphrase.data(), static_cast<int>(passphrase.size()));
    if (rc != SQLITE_OK) {
        // Re-keying reads every page: a damaged database stops it here.
        const std::string cause = sqlite3_errmsg(conn->handle());
        // The cause is copied before this check, as further calls on the connection can replace
        // the text that sqlite3_errmsg returns.
        if (database_is_damaged(*conn)) {
            log::kBackupLog.error("the copy could not be re-keyed because the database file is damaged: {}", cause);
            return std::unexpected(std::string(kDamagedDatabaseText));
        }
        return std::unexpected(fmt::format("Cannot encrypt the copy with the passphrase: {}", cause));
    }
    // Re-keying passes a page that no longer reads back on as it is: the
    // copy is checked before it may pass for a backup.
    if (database_is_damaged(*conn)) {
        log::kBackupLog.error("the copy of a damaged database file fails its quick check; no backup was saved");
        return std::unexpected(std::string(kDamagedDatabaseText));
    }
    // Closed explicitly so that a failure is reported, and so that SQLite has let go of the file
    // before the caller syncs and renames it.
    if (auto closed = conn->close_checked(); !closed)
        return std::unexpected(fmt::format("Cannot finish encrypting the copy: {}", closed.error().message));
    return {};
}

// Takes the staged copy by value: its guard ends with this call, so an early return removes the
// staged file and leaves the destination as it was.
std::expected<void, std::string> publish_passphrase_copy(StagedCopy staged, const SecretText& passphrase)
{
    // Re-keyed where it was staged: the copy under this computer's key
    // never reaches the destination's folder, not even in part.
    const fs::path& path = staged.guard->path();
    if (auto rekeyed = rekey_copy_with_passphrase(path, passphrase); !rekeyed) return rekeyed;
    {
        // SQLite's own descriptor is closed by now, so the file is opened again just to sync it.
        // The inner scope closes it before the rename.
        UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (file.get() < 0) return std::unexpected(fmt::format("Failed to flush the copy to disk: {}", os_error_text(errno)));
        if (auto synced = full_sync(file.get()); !synced)
            return std::unexpected(fmt::format("Failed to flush the copy to disk: {}", synced.error()));
    }
    // On the data folder's file system the finished copy moves into place
    // whole. On another one it is copied into a hidden staging file beside
    // the destination first, which a killed backup may leave half-made.
    if (::rename(path.c_str(), staged.destination.c_str()) == 0) {
        // The rename has moved the file away from its staged name, so the guard has nothing left
        // to remove.
        staged.guard->disarm();
    } else if (errno != EXDEV) {
        // EXDEV alone, a rename across file systems, has a second way. Other errors, such as a
        // missing permission, end here.
        return std::unexpected(fmt::format("Failed to save the copy: {}", os_error_text(errno)));
    } else {
        // The first guard stays armed in this branch: it removes the copy in the data folder at
        // return, while a second guard covers the new file beside the destination.
        auto beside = create_staging_file_in(staged.destination.parent_path());
        if (!beside) return std::unexpected(beside.error());
        StagingFileGuard guard(beside->path);
        UniqueFd out(beside->fd);
        if (auto copied = copy_file_into(path, out.get()); !copied) return std::unexpected(copied.error());
        if (::close(out.release()) != 0)
            return std::unexpected(fmt::format("Failed to flush the copy to disk: {}", os_error_text(errno)));
        // Both names are in the same folder, so this rename replaces the old file in one step; a
        // reader finds either the old file or the complete new one.
        if (::rename(guard.path().c_str(), staged.destination.c_str()) != 0)
            return std::unexpected(fmt::format("Failed to save the copy: {}", os_error_text(errno)));
        guard.disarm();
    }
    (void)sync_parent_directory(staged.destination); // the copy is in place either way
    return {};
}

// Takes no lock, so nothing else may be writing the source during the call.
std::expected<void, std::string> write_passphrase_copy(const fs::path& source, const fs::path& private_folder,
                                                       const fs::path& destination, const SecretText& passphrase)
{
    auto staged = stage_raw_copy(source, private_folder, destination);
    if (!staged) return std::unexpected(staged.error());
    return publish_passphrase_copy(std::move(*staged), passphrase);
}

std::expected<void, std::string> backup_database(DbState& state, const std::string& path, SecretText passphrase,
                                                 std::string_view bundle_identifier, const DestinationChosen& chosen)
{
    // The cheap checks come first, so a bad passphrase or destination is refused before the locks
    // are taken or a file is staged.
    if (auto checked = check_backup_passphrase(passphrase); !checked) return checked;
    fs::path destination;
    if (auto ok = check_destination(path, bundle_identifier, chosen, destination); !ok) return ok;

    // Declared outside the locked block so that the copy outlives the locks. The empty error is a
    // placeholder: the block either returns or assigns the real result.
    std::expected<StagedCopy, std::string> staged = std::unexpected(std::string());
    {
        // No restore may replace the database and no command may write it
        // while its file is copied. Only the raw copy is taken under the
        // locks: the re-keying and syncing of the copy run after they are
        // released, so the window's commands wait as briefly as possible.
        std::lock_guard restore(state.restore_lock());
        // Taken after the restore lock and held to the end of the block. Code that needs both
        // locks must keep this order, or two threads could wait for each other.
        auto held = lock_selected_database(state, false);
        if (!held) return std::unexpected(held.error().text);
        // Moves the write-ahead log into the main file and empties the log. Just the main file is
        // copied, so commits still in the log would be missing from the backup.
        auto checkpoint = (*held)->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) return std::unexpected(fmt::format("WAL checkpoint failed: {}", checkpoint.error().message));
        auto row = checkpoint->step();
        if (!row) return std::unexpected(fmt::format("WAL checkpoint failed: {}", row.error().message));
        auto busy = *row ? checkpoint->column_int64(0) : std::expected<std::int64_t, SqliteError>(0);
        if (!busy) return std::unexpected(fmt::format("WAL checkpoint failed: {}", busy.error().message));
        if (static_cast<std::int32_t>(*busy) != 0)
            return std::unexpected(std::string("Database is busy, cannot checkpoint. Please try again."));
        // Both paths are resolved so that a link to the live file is recognised. For a destination
        // that does not exist yet, canonical fails and the comparison is skipped: a new file
        // cannot be the live one.
        std::error_code error_a, error_b;
        fs::path live = fs::canonical(state.live_path(), error_a);
        fs::path target = fs::canonical(destination, error_b);
        if (!error_a && !error_b && live == target)
            return std::unexpected(std::string("That is the database Corvane is using right now. Choose a different "
                                               "file or folder for the backup."));
        staged = stage_raw_copy(state.live_path(), state.live_path().parent_path(), destination);
    }
    // Failures of the copy itself are reported here, after both locks are released, with the same
    // prefix as failures of publishing.
    if (!staged) return std::unexpected(fmt::format("Failed to copy database: {}", staged.error()));
    if (auto published = publish_passphrase_copy(std::move(*staged), passphrase); !published)
        return std::unexpected(fmt::format("Failed to copy database: {}", published.error()));
    return {};
}

std::expected<void, std::string> export_snapshot(const fs::path& data_folder, const std::string& file_name,
                                                 const std::string& dest_path, SecretText passphrase,
                                                 std::string_view bundle_identifier, const DestinationChosen& chosen)
{
    if (auto checked = check_backup_passphrase(passphrase); !checked) return checked;
    // Checked before the snapshots folder is touched and before the name is joined to it.
    if (auto name = check_snapshot_file_name(file_name); !name) return name;
    auto snapshots = ensure_snapshots_dir(data_folder);
    if (!snapshots) return std::unexpected(snapshots.error());
    fs::path destination;
    if (auto ok = check_destination(dest_path, bundle_identifier, chosen, destination); !ok) return ok;
    // Staged in the data folder rather than among the snapshots. If the snapshot is missing,
    // opening it fails during staging, before the destination changes.
    if (auto written = write_passphrase_copy(*snapshots / file_name, data_folder, destination, passphrase); !written)
        return std::unexpected(fmt::format("Failed to export snapshot: {}", written.error()));
    return {};
}

// The restore lock is held until the new file has been checked, so a backup started meanwhile
// waits for the whole of it.
std::expected<void, std::string> create_snapshot_now(DbState& state, const fs::path& data_folder)
{
    // Waiting for a restore that is being installed, then snapshotting what
    // it installed.
    std::lock_guard restore(state.restore_lock());
    auto snapshots = ensure_snapshots_dir(data_folder);
    if (!snapshots) return std::unexpected(snapshots.error());
    SnapshotWriteOutcome written = write_snapshot(state.live_path(), *snapshots, SnapshotKind::manual());
    // A snapshot that is not reported durable counts as a failure, and the outcome supplies the
    // text for it.
    if (!written.durable()) return std::unexpected(written.failure_text());
    if (!commands::is_valid_utf8(written.path.string())) return std::unexpected(std::string("Invalid path encoding"));
    auto valid = validate_backup_file(written.path);
    // The message joins a fixed sentence with the text returned by remove_invalid_snapshot, which
    // is given the reason the check failed.
    if (!valid)
        return std::unexpected("The backup was written but could not be verified. " +
                               remove_invalid_snapshot(written.path, valid.error()));
    // The snapshot list shows it without checking it again.
    remember_backup_check(written.path, *valid);
    return {};
}

void register_backup_commands(commands::CommandTable& table)
{
    using commands::AppHandle;
    using commands::app_handle;
    using commands::arg;
    using commands::Mode;
    using commands::state;
    using Outcome = std::expected<void, std::string>;
    // Every failure reaches the log with its cause, whatever the page does
    // with the text.
    auto logged = [](std::string_view what, Outcome outcome) {
        // Logs and then passes the outcome through unchanged, so it can wrap a job's return value.
        if (!outcome) log::kBackupLog.warn("{} failed: {}", what, outcome.error());
        return outcome;
    };

    // Whether the save dialog of this process offered the path.
    auto chosen_in = [](AppHandle app) -> DestinationChosen {
        auto saving = app.states.try_get<platform::ExportSaveState>();
        // The empty function is not an approval: check_destination refuses each path when it gets
        // one.
        if (!saving) return {};
        return [saving](const std::string& path) { return saving->scope.allows(path); };
    };

    // The copies are blocking work: they run on the blocking pool. Each job
    // is a named local moved into the pool (GCC 12 destroys temporaries of a
    // co_await expression twice).
    table.bind("backup_database", Mode::Task, state<DbState>("state"), arg<std::string>("path"),
               arg<std::string>("passphrase"), app_handle,
               [chosen_in, logged](DbState& db, std::string path, std::string passphrase, AppHandle app) {
                   // The job runs on another thread, so it owns its path, secret and identifier.
                   // The DbState is held by address and must outlive the job. `mutable` lets the
                   // job move the secret out, which makes it good for one run.
                   auto job = [db = &db, path = std::move(path), secret = take_secret(passphrase),
                               bundle = app.context.config.bundle_identifier, chosen = chosen_in(app), logged]() mutable -> Outcome {
                       return logged("backup", backup_database(*db, path, std::move(secret), bundle, chosen));
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("export_snapshot", Mode::Task, arg<std::string>("fileName"), arg<std::string>("destPath"),
               arg<std::string>("passphrase"), app_handle,
               [chosen_in, logged](std::string file_name, std::string dest_path, std::string passphrase, AppHandle app) {
                   auto job = [file_name = std::move(file_name), dest_path = std::move(dest_path),
                               secret = take_secret(passphrase), bundle = app.context.config.bundle_identifier,
                               chosen = chosen_in(app), logged]() mutable -> Outcome {
                       // Looked up inside the job, so that a failure here is logged like the
                       // others. An export reads a snapshot file and needs no DbState.
                       auto folder = platform::app_data_dir(bundle);
                       if (!folder) return logged("snapshot export", std::unexpected(folder.error()));
                       return logged("snapshot export",
                                     export_snapshot(*folder, file_name, dest_path, std::move(secret), bundle, chosen));
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("create_snapshot_now", Mode::Task, state<DbState>("state"), app_handle, [logged](DbState& db, AppHandle app) {
        auto job = [db = &db, bundle = app.context.config.bundle_identifier, logged]() -> Outcome {
            // The folder comes from the identifier captured by value; the job does not use the app
            // handle after the binding returns.
            auto folder = platform::app_data_dir(bundle);
            if (!folder) return logged("manual snapshot", std::unexpected(folder.error()));
            return logged("manual snapshot", create_snapshot_now(*db, *folder));
        };
        return runtime::run_blocking(std::move(job));
    });
}

} // namespace corvane::db
