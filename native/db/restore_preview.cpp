/*
 * Takes a backup the user picked through a private copy, a plaintext check and a trial opening to
 * a preview with counts and a token. The copy, its digest and the way it was unlocked wait in one
 * process-wide slot under a mutex, and the token is the key to taking or cancelling them. A file
 * that does not open with the computer's key also waits there, and a passphrase sent with its
 * token runs the opening step again on the same copy. Later steps work on the staged copy and
 * compare its identity or digest with what was recorded, so the source is read just once.
 */
#include "db/restore_preview.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/async_runtime.h"
#include "base/log_targets.h"
#include "commands/command_table.h"
#include "commands/parameters.h"
#include "db/db_state.h"
#include "db/durable_file.h"
#include "db/file_handle.h"
#include "db/migration_steps.h"
#include "db/open_connection.h"
#include "db/query_deadline.h"
#include "db/restore_schema.h"
#include "db/snapshot_writer.h"
#include "platform/panel_choices.h"

namespace corvane::db {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One buffer of this size serves the whole copy, so memory use does not grow with the backup.
constexpr std::size_t kBlock = 65536;
constexpr int kStagingNameAttempts = 32;

// Holds at most one waiting restore. The mutex guards `pending`, so code that reads, replaces or
// clears it must hold the lock.
struct Slot {
    std::mutex mutex;
    std::optional<PendingRestore> pending;
};

Slot& slot()
{
    // Never deleted, so the mutex still exists if a pool thread reaches it while static objects
    // are being destroyed at exit. The language makes the first initialization thread-safe.
    static Slot* the_slot = new Slot; // lives for the process
    return *the_slot;
}

// Two digits for each byte, with a leading zero where needed: 5 becomes "05" and 255 becomes "ff".
// The text is thus exactly 2 * N characters long.
template <std::size_t N>
std::string hex(const std::array<unsigned char, N>& bytes)
{
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Sixteen random bytes give a token of 32 hex digits. If the generator fails there is no weaker
// fallback; the caller gets an error and registers nothing.
std::expected<std::string, std::string> new_token()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::unexpected(std::string("Could not make a restore token."));
    return hex(bytes);
}

// Reads at most size + 1 bytes in blocks, writing each to `destination`
// (when given) and hashing it; a source that grows or shrinks is refused.
std::expected<Sha256Digest, std::string> stream_digest(int source, int destination, std::uint64_t size)
{
    // The unique_ptr frees the digest context on each of the early error returns below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("Failed to stage restore file: the digest could not be started"));
    std::vector<unsigned char> buffer(kBlock);
    std::uint64_t total = 0;
    for (;;) {
        // The one byte beyond `size` is what reveals growth. With size 100000 the reads are capped
        // at 65536, then at 34465; if 34464 bytes arrive, a last read of 1 byte meets the end of
        // the file. Had the file grown, that byte would make total 100001, the next `allowed` 0
        // and the loop would end.
        const std::uint64_t allowed = size + 1 - total;
        if (allowed == 0) break;
        ssize_t got = ::read(source, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, allowed)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Failed to stage restore file: {}", os_error_text(errno)));
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // write may accept fewer bytes than asked, so the rest of the block is offered again from
        // `done`. A negative destination skips the loop, which turns the function into a pure
        // digest check.
        for (ssize_t done = 0; destination >= 0 && done < got;) {
            ssize_t put = ::write(destination, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(fmt::format("Failed to stage restore file: {}", os_error_text(errno)));
            }
            done += put;
        }
        // The hash is fed from the same buffer that was just written, so the digest describes the
        // bytes that went into the copy, not a second reading of the source.
        EVP_DigestUpdate(hash.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    if (total > size) return std::unexpected(std::string("Restore source grew while it was being staged."));
    if (total < size) return std::unexpected(std::string("Restore source was shortened while it was being staged."));
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest.data(), &length);
    return digest;
}

// Tells a key problem from other failures. SQLite reports NOTADB when the start of the file does
// not read as a database, which is how a file under another key looks, but a damaged start looks
// the same. A true result therefore means a passphrase may help, not that it will.
bool needs_passphrase(const DbOpenError& error)
{
    if (error.kind == DbOpenErrorKind::NoKey) return true;
    const SqliteError* sqlite = error.sqlite_error();
    return sqlite && (sqlite->code == SQLITE_NOTADB || sqlite->extended_code == SQLITE_NOTADB);
}

} // namespace

// Moves ownership of the file and its descriptor. The file held until now is discarded first, and
// the source is left with an empty path and -1, so a later discard() on it does nothing.
StagedRestoreFile& StagedRestoreFile::operator=(StagedRestoreFile&& other) noexcept
{
    // Without this check a self-assignment would discard the very file it is meant to keep.
    if (this == &other) return *this;
    discard();
    path_ = std::exchange(other.path_, fs::path());
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    size_ = other.size_;
    digest_ = other.digest_;
    return *this;
}

// Gives up the descriptor and, if there is a path, the file as well. Both members are reset, so a
// second call has no effect.
void StagedRestoreFile::discard()
{
    if (path_.empty()) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    discard_database_file(fd_, path_);
    fd_ = -1;
    path_.clear();
}

Json to_json_value(const RestorePreview& preview)
{
    Json out = Json::object();
    out["studentCount"] = preview.student_count;
    out["sessionCount"] = preview.session_count;
    out["schemaVersion"] = preview.schema_version;
    out["token"] = preview.token;
    return out;
}

RestoreRefusal other_refusal(std::string text) { return RestoreRefusal{RestoreRefusal::Kind::Other, std::move(text), {}, {}}; }

// Turns a refusal into the JSON error of the command. The token goes out just for
// PassphraseRequired, because the caller needs it to send the passphrase. CannotOpen uses a fixed
// text and leaves out the technical reason, which open_restore_candidate writes to the log.
Json restore_preview_error(const RestoreRefusal& refusal)
{
    Json out = Json::object();
    switch (refusal.kind) {
    case RestoreRefusal::Kind::PassphraseRequired:
        out["kind"] = "passphraseRequired";
        out["message"] = "Corvane couldn't open this file with this computer's key. If you saved it with a passphrase, "
                         "enter that passphrase. Otherwise choose a different backup.";
        out["token"] = refusal.token;
        break;
    case RestoreRefusal::Kind::CannotOpen:
        out["kind"] = "cannotOpen";
        out["message"] = "That passphrase did not open this file. It may be the wrong passphrase, the file may be "
                         "damaged, or it may have been made by a version of Corvane this one cannot read.";
        break;
    case RestoreRefusal::Kind::Unencrypted:
        out["kind"] = "unencrypted";
        out["message"] = "This backup was made by a version of Corvane that did not encrypt its records, so it cannot "
                         "be restored. Contact support for help converting it safely.";
        break;
    case RestoreRefusal::Kind::Other:
        out["kind"] = "other";
        out["message"] = refusal.message;
        break;
    }
    return out;
}

// Returns a descriptor the caller must close. O_NOFOLLOW applies to the last part of the path; a
// symbolic link among the folders above it is still followed.
std::expected<int, std::string> open_regular_file_nofollow(const fs::path& path)
{
    // Without blocking: a named pipe would wait for a writer before its type
    // could be seen. Only a regular file is kept, in blocking mode again.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fmt::format("Cannot open restore source (symbolic links are not allowed): {}", os_error_text(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // errno is saved first because close may overwrite it.
        int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("Cannot inspect restore source: {}", os_error_text(error)));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("Restore source must be a regular file."));
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("Cannot inspect restore source: {}", os_error_text(error)));
    }
    return fd;
}

// Device and inode together name a file whatever path led to it, so two hard links compare equal.
// The inode alone would not do, as it is unique just within one file system.
std::expected<std::pair<dev_t, ino_t>, std::string> file_identity(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(fmt::format("Cannot inspect restore source: {}", os_error_text(errno)));
    return std::pair{status.st_dev, status.st_ino};
}

// An empty file is refused whether or not the limit applies. A file of exactly kRestoreSizeLimit
// bytes passes.
std::expected<void, std::string> check_backup_size(std::uint64_t size, bool limit_applies)
{
    if (size == 0) return std::unexpected(std::string("Backup file is empty."));
    if (limit_applies && size > kRestoreSizeLimit) return std::unexpected(std::string("Backup file is too large (> 2 GB)."));
    return {};
}

// Both descriptors are used from their current offsets, so the caller must place the source at its
// start.
std::expected<Sha256Digest, std::string> copy_with_digest(int source, int destination, std::uint64_t size)
{
    return stream_digest(source, destination, size);
}

// Looks for the 16 bytes that open every unencrypted SQLite 3 file. A file shorter than that
// yields false rather than an error, and is left for the opening step to refuse.
std::expected<bool, std::string> staged_file_is_plaintext(const StagedRestoreFile& staged)
{
    if (staged.fd() < 0) return std::unexpected(std::string("Restore staging file is closed"));
    UniqueFd clone(::fcntl(staged.fd(), F_DUPFD_CLOEXEC, 0));
    if (clone.get() < 0) return std::unexpected(fmt::format("Cannot clone restore staging handle: {}", os_error_text(errno)));
    // A duplicated descriptor shares its offset with the original, so earlier reads may have left
    // it anywhere. For the same reason the reads below also move the offset of staged.fd().
    if (::lseek(clone.get(), 0, SEEK_SET) < 0) return std::unexpected(fmt::format("Cannot read staged restore: {}", os_error_text(errno)));
    std::array<char, 16> header{};
    std::size_t got = 0;
    // A single read may return fewer than 16 bytes, so reading goes on until the header is full or
    // the file ends.
    while (got < header.size()) {
        ssize_t n = ::read(clone.get(), header.data() + got, header.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Cannot read staged restore: {}", os_error_text(errno)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    return got == header.size() && std::memcmp(header.data(), kPlainHeader, header.size()) == 0;
}

// Swaps the last extension: "records.db" gives "records.db.restoring" in the same folder.
// stage_restore_source uses this path in its list of files that may not be a source, so a change
// here changes that list too.
fs::path restore_candidate_path(const fs::path& live)
{
    fs::path candidate = live;
    candidate.replace_extension("db.restoring");
    return candidate;
}

std::expected<BackupSummary, std::string> validate_restore_source(Connection& conn, std::uint64_t file_size)
{
    // Created before the first query so that the version lookup, the schema check and the
    // validation all run while it is in force. The limit is worked out from the file size.
    QueryDeadline bound(conn, restore_query_limit(file_size));
    // A file without a readable version, or of a newer one, is refused by the
    // validation in its own words; only a version we know has a reference.
    auto version = query_int64(conn, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    // An unreadable or newer version skips the schema comparison and goes straight to
    // validate_backup_database.
    if (version && *version <= static_cast<std::int64_t>(kLatestMigration)) {
        if (auto objects = verify_schema_objects(conn, *version); !objects)
            return std::unexpected(bound.explain(objects.error()));
    }
    auto summary = validate_backup_database(conn);
    if (!summary) return std::unexpected(bound.explain(summary.error()));
    return summary;
}

// Copies the source into a new private file beside the live database and returns it opened for
// reading, with its size, identity and digest. The source must be a regular file and not a
// symbolic link. An empty source is still copied here; preview_restore_source refuses it
// afterwards through check_backup_size.
std::expected<StagedRestoreFile, std::string> stage_restore_source(const fs::path& source, const fs::path& live)
{
    auto opened = open_regular_file_nofollow(source);
    if (!opened) return std::unexpected(opened.error());
    UniqueFd in(*opened);
    auto identity = file_identity(in.get());
    if (!identity) return std::unexpected(identity.error());
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) return std::unexpected(fmt::format("Cannot inspect restore source: {}", os_error_text(errno)));
    // Size and identity come from the open descriptor, not from the path, so they belong to the
    // file that is copied even if the name is changed meanwhile. stream_digest later holds the
    // copy to this size.
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kRestoreSizeLimit) return std::unexpected(std::string("Backup file is too large (> 2 GB)."));

    // The live file, its working files and the candidate (also as hard links)
    // must never become the source of their own replacement.
    const fs::path candidate = restore_candidate_path(live);
    // A path that does not exist cannot be the source, and neither can a directory, so both are
    // passed over. Anything else must open as a regular file for its identity to be compared; if
    // it cannot, staging stops rather than going on with the question open.
    for (const fs::path& forbidden : {live, path_with_suffix(live, "-wal"), path_with_suffix(live, "-shm"), candidate,
                                      path_with_suffix(candidate, "-wal"), path_with_suffix(candidate, "-shm")}) {
        struct stat seen {};
        if (::lstat(forbidden.c_str(), &seen) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(fmt::format("Cannot inspect forbidden restore path: {}", os_error_text(errno)));
        }
        if (S_ISDIR(seen.st_mode)) continue;
        auto other = open_regular_file_nofollow(forbidden);
        if (!other) return std::unexpected(fmt::format("Cannot verify restore source alias safety: {}", other.error()));
        UniqueFd held(*other);
        auto other_identity = file_identity(held.get());
        if (!other_identity) return std::unexpected(other_identity.error());
        if (*other_identity == *identity)
            return std::unexpected(std::string("That restore source is the live Corvane database or one of its working "
                                               "files. Choose a separate backup file."));
    }
    if (::lseek(in.get(), 0, SEEK_SET) < 0) return std::unexpected(fmt::format("Cannot read restore source: {}", os_error_text(errno)));
    const fs::path folder = live.parent_path();
    // A bare file name such as "records.db" has no parent path, and there would be no folder to
    // put the staging file in.
    if (folder.empty()) return std::unexpected(std::string("Invalid database path"));

    fs::path staging;
    int created = -1;
    // Another random name is tried just when the chosen one is taken; any other error, such as a
    // full disk, ends the attempt at once. Eight random bytes make 16 hex digits, so a clash is
    // very unlikely.
    for (int attempt = 0;; ++attempt) {
        if (attempt == kStagingNameAttempts)
            return std::unexpected(std::string("Could not allocate a private restore staging file."));
        std::array<unsigned char, 8> random{};
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
            return std::unexpected(std::string("Could not allocate a private restore staging file."));
        staging = folder / (".corvane-restore-source-" + hex(random));
        // O_EXCL makes the call fail on an existing name, a symbolic link included, so no other
        // file is opened or overwritten. Mode 0600 keeps the copy readable by its owner alone.
        created = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (created >= 0) break;
        if (errno != EEXIST)
            return std::unexpected(fmt::format("Failed to create private restore staging file: {}", os_error_text(errno)));
    }
    UniqueFd out(created);
    // For failures after the staging file exists. release() hands the descriptor over, so `out`
    // does not close it a second time.
    auto fail = [&](std::string text) -> std::expected<StagedRestoreFile, std::string> {
        discard_database_file(out.release(), staging);
        return std::unexpected(std::move(text));
    };
    auto digest = copy_with_digest(in.get(), out.get(), size);
    if (!digest) return fail(digest.error());
    // The sync must come before the close, since it needs the open descriptor, and a write error
    // that shows up late still fails the staging here.
    if (auto synced = full_sync(out.get()); !synced) return fail(fmt::format("Failed to finish staging restore file: {}", synced.error()));
    ::close(out.release());
    // The first descriptor was write-only and could not serve the later header and digest reads.
    // The new one is read-only.
    auto reopened = open_regular_file_nofollow(staging);
    if (!reopened) return fail(reopened.error());
    auto staged_identity = file_identity(*reopened);
    // *reopened is a plain descriptor that no guard owns yet, so this path closes it by hand. On
    // success the returned StagedRestoreFile takes it over.
    if (!staged_identity) {
        ::close(*reopened);
        return fail(staged_identity.error());
    }
    return StagedRestoreFile(staging, *reopened, staged_identity->first, staged_identity->second, size, *digest);
}

// Puts the restore in the slot, replacing whatever was waiting, and returns the token it waits
// under. A given token is kept, so a caller that already holds one can go on using it. The
// registration time is always new, which restarts the lifetime.
std::expected<std::string, std::string> register_pending_restore(StagedRestoreFile staged, RestoreUnlock unlock,
                                                                 std::optional<std::string> token)
{
    if (!token) {
        // Made before the slot is touched, so a failure here leaves an earlier pending restore in
        // place.
        auto made = new_token();
        if (!made) return std::unexpected(made.error());
        token = *made;
    }
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.pending.reset();
    s.pending.emplace(PendingRestore{*token, std::move(staged), std::move(unlock), std::chrono::steady_clock::now()});
    return *token;
}

// Moves the pending restore out, so a token works once unless the restore is registered again. A
// wrong token leaves an unexpired restore waiting for the right one.
std::expected<PendingRestore, std::string> take_pending_restore(const std::string& token, std::chrono::steady_clock::time_point now)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.pending) return std::unexpected(std::string("Restore preview is no longer pending."));
    // Age is checked before the token, so an expired restore is dropped whichever token was sent.
    // At exactly kPendingRestoreLifetime it is still accepted.
    if (now - s.pending->registered > kPendingRestoreLifetime) {
        s.pending.reset();
        return std::unexpected(std::string(kTokenUnknownText));
    }
    if (s.pending->token != token) return std::unexpected(std::string(kTokenUnknownText));
    PendingRestore taken = std::move(*s.pending);
    s.pending.reset();
    return taken;
}

// Checks that the staging path still leads to the recorded device and inode, which notices a file
// put in its place. It does not read the contents; verify_staged_content does that as well.
std::expected<void, std::string> verify_staged_file_unchanged(const StagedRestoreFile& staged)
{
    auto opened = open_regular_file_nofollow(staged.path());
    if (!opened) return std::unexpected(opened.error());
    UniqueFd held(*opened);
    auto identity = file_identity(held.get());
    if (!identity) return std::unexpected(identity.error());
    if (identity->first != staged.device() || identity->second != staged.inode())
        return std::unexpected(std::string("The private restore staging file changed unexpectedly."));
    return {};
}

std::expected<void, std::string> verify_staged_content(const StagedRestoreFile& staged)
{
    if (auto unchanged = verify_staged_file_unchanged(staged); !unchanged) return unchanged;
    if (staged.fd() < 0) return std::unexpected(std::string("Restore staging file is closed"));
    UniqueFd clone(::fcntl(staged.fd(), F_DUPFD_CLOEXEC, 0));
    if (clone.get() < 0) return std::unexpected(fmt::format("Cannot clone restore staging handle: {}", os_error_text(errno)));
    if (::lseek(clone.get(), 0, SEEK_SET) < 0) return std::unexpected(fmt::format("Cannot read staged restore: {}", os_error_text(errno)));
    // With no destination this only hashes. A changed length is reported by stream_digest itself;
    // a change that keeps the length shows up as a different digest.
    auto digest = stream_digest(clone.get(), -1, staged.size());
    if (!digest) return std::unexpected(digest.error());
    if (*digest != staged.digest()) return std::unexpected(std::string("The staged restore source contents changed after preview."));
    return {};
}

// Tries to open and validate the staged copy, with the passphrase if given and otherwise with the
// default key source. The first preview passes neither passphrase nor token; the unlock command
// passes both. The restore is registered again after success, after a first failure that a
// passphrase may cure, and after a wrong passphrase. Any other refusal leaves nothing registered,
// and a token taken for this attempt is then spent.
std::expected<RestorePreview, RestoreRefusal> open_restore_candidate(StagedRestoreFile staged, std::optional<SecretText> passphrase,
                                                                     std::optional<std::string> token)
{
    KeySource key;
    if (passphrase) key = Passphrase{*passphrase};
    auto conn = open_connection(staged.path(), OpenMode::ReadOnly, key);
    if (conn) {
        auto summary = validate_restore_source(*conn, staged.size());
        conn->close();
        if (!summary) return std::unexpected(other_refusal(summary.error()));
        // The connection was opened by path, not through the held descriptor, so the path is
        // checked afterwards to show it still names the staged file.
        if (auto unchanged = verify_staged_file_unchanged(staged); !unchanged) return std::unexpected(other_refusal(unchanged.error()));
        RestoreUnlock unlock;
        // The way that worked is stored with the restore, so the copy can be opened the same way
        // later without asking again.
        unlock.kind = passphrase ? RestoreUnlock::Kind::Passphrase : RestoreUnlock::Kind::ComputerKey;
        if (passphrase) unlock.passphrase = std::move(*passphrase);
        auto registered = register_pending_restore(std::move(staged), std::move(unlock), std::move(token));
        if (!registered) return std::unexpected(other_refusal(registered.error()));
        return RestorePreview{summary->students, summary->sessions, summary->schema_version, *registered};
    }
    // With a failure such as an I/O error another passphrase would not help, so no restore is kept
    // waiting.
    if (!needs_passphrase(conn.error()))
        return std::unexpected(other_refusal(fmt::format("Cannot open database: {}", fmt_db_open_error(conn.error()))));
    if (!passphrase) {
        auto registered = register_pending_restore(std::move(staged), RestoreUnlock{}, std::move(token));
        if (!registered) return std::unexpected(other_refusal(registered.error()));
        return std::unexpected(RestoreRefusal{RestoreRefusal::Kind::PassphraseRequired, {}, *registered, {}});
    }
    // A wrong passphrase keeps the restore waiting for the right one.
    if (token) {
        if (auto registered = register_pending_restore(std::move(staged), RestoreUnlock{}, token); !registered)
            return std::unexpected(other_refusal(registered.error()));
    }
    std::string why = fmt_db_open_error(conn.error());
    log::kBackupLog.warn("restore preview: the passphrase did not open the file: {}", why);
    return std::unexpected(RestoreRefusal{RestoreRefusal::Kind::CannotOpen, {}, {}, why});
}

// Lets a path through only if the file panel's record confirms it, as given or resolved. An empty
// `chosen` refuses every path.
std::expected<void, RestoreRefusal> require_chosen_source(const std::string& path, const SourceChosen& chosen)
{
    if (chosen && chosen(path)) return {};
    // The panel's answer is admitted as given and with its folder resolved.
    auto resolved = platform::resolved_destination(path);
    if (chosen && resolved && chosen(*resolved)) return {};
    return std::unexpected(other_refusal(kRestoreSourceNotChosenText));
}

std::expected<RestorePreview, RestoreRefusal> preview_restore_source(const fs::path& live, const fs::path& source)
{
    {
        // The earlier restore is dropped before the new source is looked at, so its token stops
        // working even if the new file is refused. The lock ends with this block and is not held
        // during the long copy.
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        s.pending.reset();
    }
    auto staged = stage_restore_source(source, live);
    if (!staged) return std::unexpected(other_refusal(staged.error()));
    if (auto sized = check_backup_size(staged->size(), true); !sized) return std::unexpected(other_refusal(sized.error()));
    auto plain = staged_file_is_plaintext(*staged);
    if (!plain) return std::unexpected(other_refusal(plain.error()));
    // Refused before any opening is tried, so an unencrypted file gets its own message and not a
    // request for a passphrase.
    if (*plain) return std::unexpected(RestoreRefusal{RestoreRefusal::Kind::Unencrypted, {}, {}, {}});
    return open_restore_candidate(std::move(*staged), std::nullopt, std::nullopt);
}

// Takes the restore out of the slot for the attempt and passes the same token on. After a wrong
// passphrase the caller can thus try again with the token it already has.
std::expected<RestorePreview, RestoreRefusal> unlock_pending_restore_with_passphrase(const std::string& token, SecretText passphrase)
{
    auto pending = take_pending_restore(token);
    if (!pending) return std::unexpected(other_refusal(pending.error()));
    if (auto unchanged = verify_staged_file_unchanged(pending->staged); !unchanged)
        return std::unexpected(other_refusal(unchanged.error()));
    return open_restore_candidate(std::move(pending->staged), std::move(passphrase), token);
}

// Needs the matching token, so a late cancel from an older preview cannot remove a newer one.
std::expected<void, std::string> cancel_restore(const std::string& token)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.pending || s.pending->token != token) return std::unexpected(std::string(kTokenUnknownText));
    s.pending.reset();
    return {};
}

// Drops the pending restore without asking for a token; nothing happens if the slot is empty.
void clear_pending_restore()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.pending.reset();
}

// Says whether the slot is filled. Age is not considered, since take_pending_restore is where
// expiry is decided.
bool restore_pending()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.pending.has_value();
}

void register_restore_preview_commands(commands::CommandTable& table)
{
    using commands::arg;
    using commands::Mode;
    using commands::state;
    using Reply = std::expected<Json, Json>;
    auto reply = [](std::expected<RestorePreview, RestoreRefusal> outcome) -> Reply {
        if (outcome) return to_json_value(*outcome);
        return std::unexpected(restore_preview_error(outcome.error()));
    };

    // Staging copies the whole file: blocking work on the blocking pool.
    table.bind("restore_database", Mode::Task, state<DbState>("state"), arg<std::string>("path"), commands::app_handle,
               [reply](DbState& db, std::string path, commands::AppHandle app) {
                   // The job captures the live path and the panel check by value, so it holds no
                   // reference to DbState while it runs on the pool.
                   auto job = [live = db.live_path(), path = std::move(path), chosen = platform::opened_through_panel(app.states),
                               reply]() -> Reply {
                       // Checked before the preview starts, so a path that was not chosen leaves
                       // an earlier pending restore untouched.
                       if (auto picked = require_chosen_source(path, chosen); !picked)
                           return reply(std::unexpected(picked.error()));
                       return reply(preview_restore_source(live, path));
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("unlock_pending_restore", Mode::Task, state<DbState>("state"), arg<std::string>("token"),
               arg<std::string>("passphrase"), [reply](DbState&, std::string token, std::string passphrase) {
                   SecretText secret(passphrase);
                   std::fill(passphrase.begin(), passphrase.end(), '\0');
                   // The lambda is mutable because the secret is moved out of its capture; the job
                   // can therefore run only once.
                   auto job = [token = std::move(token), secret = std::move(secret), reply]() mutable -> Reply {
                       return reply(unlock_pending_restore_with_passphrase(token, std::move(secret)));
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("cancel_restore", Mode::Thread, arg<std::string>("token"),
               [](const std::string& token) { return cancel_restore(token); });
}

} // namespace corvane::db
