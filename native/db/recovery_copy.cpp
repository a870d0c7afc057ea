/*
 * Sets aside two things a restore would otherwise destroy or make useless: a damaged database with
 * its side files, and the snapshots folder. A copy is built under a ".staging-" name, flushed, and
 * only then renamed to "damaged-{stamp}", so a folder with the final name holds a finished set
 * even after a crash. Each copy begins by sweeping the staging folders of earlier ones, so two
 * copies into the same recovery folder must not run at once. Failures that spoil the result come
 * back as text; the rest are logged.
 */
#include "db/recovery_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/app_logs.h"
#include "base/log.h"
#include "db/connection.h"
#include "db/durable_file.h"
#include "db/file_handle.h"
#include "db/open_databases.h"
#include "db/snapshot_files.h"
#include "base/os_error.h"

namespace corvane::db {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecoveryCopyLog = "corvane_lib::db::recovery_copy";
// Shared by the sweep and by make_recovery_copy, so both must keep using the same prefix or
// leftovers stay for good. It also has to differ from "damaged-", which keeps unfinished copies
// out of list_recovery_folders.
constexpr std::string_view kStagingPrefix = ".staging-";

// Opens the folder and flushes it to the device.
std::expected<void, std::string> sync_folder(const fs::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(platform::system_error_text(errno));
    return full_sync(fd.get());
}

// Removes what an interrupted copy left: every ".staging-" entry. A folder
// that cannot be listed is left alone; what cannot be removed is logged.
void sweep_staging_leftovers(const fs::path& recovery_folder)
{
    std::error_code ec;
    fs::directory_iterator it(recovery_folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        if (!it->path().filename().string().starts_with(kStagingPrefix)) continue;
        // A separate error code, so that one entry that cannot be removed does not stop the sweep
        // of the others.
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed) log::warn(kRecoveryCopyLog, "could not sweep {}: {}", it->path().string(), removed.message());
    }
}

std::uint64_t wall_clock_nanos()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
    // huge number.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Copies one file into the staging folder under its own name and flushes
// the copy to the device.
std::expected<void, std::string> copy_and_sync(const fs::path& source, const fs::path& staging)
{
    const fs::path copy = staging / source.filename();
    std::error_code ec;
    // With copy_options::none a file already at the destination is an error, so two sources can
    // never overwrite each other in staging.
    if (!fs::copy_file(source, copy, fs::copy_options::none, ec) || ec)
        return std::unexpected(fmt::format("Cannot copy {}: {}", source.string(), ec ? ec.message() : "not copied"));
    if (auto synced = full_sync_file(copy); !synced)
        return std::unexpected(fmt::format("Cannot sync {}: {}", copy.string(), synced.error()));
    return {};
}

// Renames the staging folder to the first free "damaged-{stamp}[-n]"; an
// existing folder of that name is never replaced.
std::expected<fs::path, std::string> publish_copy(const fs::path& staging, const fs::path& recovery_folder,
                                                  const std::string& stamp)
{
    // With stamp 20260102T030405Z the first try is "damaged-20260102T030405Z", then the same name
    // with "-1", "-2" and so on. Only a taken name moves the loop on; another error ends it.
    for (unsigned n = 0;; ++n) {
        fs::path target = recovery_folder / (n == 0 ? fmt::format("damaged-{}", stamp) : fmt::format("damaged-{}-{}", stamp, n));
        // RENAME_NOREPLACE makes the check and the rename one step. A plain rename would silently
        // replace an empty folder of that name.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST || errno == ENOTEMPTY) continue;
        return std::unexpected(fmt::format("Cannot publish recovery copy: {}", platform::system_error_text(errno)));
    }
}

} // namespace

std::string snapshots_dir_path(const fs::path& data_folder)
{
    return app_logs::utf8_lossy((data_folder / kSnapshotsFolderName).native());
}

std::expected<std::string, std::string> recovery_copy_stamp()
{
    sqlite3* memory = nullptr;
    int rc = sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Wrapped before rc is checked, because SQLite usually hands back a handle even when the open
    // fails, and that handle must be closed too.
    Connection clock(memory);
    if (rc != SQLITE_OK) return std::unexpected(std::string(memory ? sqlite3_errmsg(memory) : sqlite3_errstr(rc)));
    return snapshot_timestamp(clock, 0);
}

std::expected<fs::path, std::string> make_recovery_copy(const fs::path& recovery_folder, const fs::path& live,
                                                        const std::function<std::expected<std::string, std::string>()>& stamp)
{
    std::error_code ec;
    fs::create_directories(recovery_folder, ec);
    if (ec) return std::unexpected(fmt::format("Cannot create {}: {}", recovery_folder.string(), ec.message()));
    sweep_staging_leftovers(recovery_folder);

    // Staging lies inside the recovery folder so that publishing is a rename within one file
    // system. The process id and the time keep names apart, and mkdir refuses one that is taken.
    const fs::path staging =
        recovery_folder / fmt::format("{}{}-{}", kStagingPrefix, static_cast<long>(::getpid()), wall_clock_nanos());
    if (::mkdir(staging.c_str(), 0777) != 0)
        return std::unexpected(fmt::format("Cannot create staging dir: {}", platform::system_error_text(errno)));

    // The steps run in a lambda so that each failure leaves through one place, where the staging
    // folder is removed.
    auto copied = [&]() -> std::expected<fs::path, std::string> {
        // A path such as "data/" has an empty file name, and staging / "" would name the staging
        // folder itself instead of a file in it.
        if (!live.has_filename()) return std::unexpected(std::string("database path has no file name"));
        std::vector<fs::path> files{live};
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            fs::path side = path_with_suffix(live, suffix);
            std::error_code exists_ec;
            // symlink_status looks at the entry itself, so a dangling link counts as present and
            // makes the copy fail instead of being passed over.
            if (fs::exists(fs::symlink_status(side, exists_ec))) files.push_back(side);
        }
        for (const auto& file : files)
            if (auto done = copy_and_sync(file, staging); !done) return std::unexpected(done.error());
        // The files are already flushed; this flushes their directory entries, which must be on
        // the device before the final name appears.
        if (auto synced = sync_folder(staging); !synced)
            return std::unexpected(fmt::format("Cannot sync {}: {}", staging.string(), synced.error()));
        // Asked for last, so the name carries the time the copying ended, and a failing clock
        // still goes through the cleanup below.
        auto now = stamp();
        if (!now) return std::unexpected(now.error());
        return publish_copy(staging, recovery_folder, *now);
    }();
    if (!copied) {
        std::error_code removed;
        fs::remove_all(staging, removed);
        if (removed && removed != std::errc::no_such_file_or_directory)
            log::warn(kRecoveryCopyLog, "could not remove recovery staging dir {}: {}", staging.string(), removed.message());
        return copied;
    }
    // The rename changed an entry of the recovery folder, so that folder needs its own flush. If
    // it fails, the published copy is removed again, because the caller is told that there is
    // none.
    if (auto synced = sync_folder(recovery_folder); !synced) {
        std::error_code removed;
        fs::remove_all(*copied, removed);
        return std::unexpected(fmt::format("Cannot sync {}: {}", recovery_folder.string(), synced.error()));
    }
    return copied;
}

std::expected<fs::path, std::string> move_snapshots_aside(const fs::path& snapshots, const fs::path& recovery_folder)
{
    const fs::path destination = recovery_folder / kSnapshotsFolderName;
    struct stat seen {};
    // Checked first because rename would quietly replace an empty folder at the destination. The
    // recovery folder must already exist, as nothing here creates it.
    if (::stat(destination.c_str(), &seen) == 0) return std::unexpected(fmt::format("{} already exists", destination.string()));
    if (::rename(snapshots.c_str(), destination.c_str()) != 0)
        return std::unexpected(fmt::format("Cannot move {} aside: {}", snapshots.string(), platform::system_error_text(errno)));

    // The rename took an entry out of one folder and put it into another: moving data/snapshots to
    // data/recovery/snapshots changes both data/recovery and data, so both are flushed.
    fs::path parent = snapshots.parent_path();
    if (parent.empty()) parent = recovery_folder;
    for (const fs::path& folder : {recovery_folder, parent}) {
        if (auto synced = sync_folder(folder); !synced)
            log::warn(kRecoveryCopyLog, "could not sync {} after moving snapshots aside: {}", folder.string(), synced.error());
    }
    // From the rename on, the move has happened, so a failed flush or mkdir is only logged and the
    // new location is still returned.
    if (::mkdir(snapshots.c_str(), 0777) != 0)
        log::warn(kRecoveryCopyLog, "could not recreate {}: {}", snapshots.string(), platform::system_error_text(errno));
    return destination;
}

} // namespace corvane::db
