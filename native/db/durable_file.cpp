/*
 * Replaces a file so that a crash leaves the old content or the new. publish_file_replacing drives
 * the rest: it takes a staging path built from the process id and a shared atomic counter, writes
 * and syncs through a FileDescriptor, renames, then syncs the folder. A StagingFileGuard removes
 * the staged file on each early return and may be disarmed only once the rename has succeeded.
 * Failures travel back as error text.
 */
#include "db/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "db/open_connection.h"
#include "base/os_error.h"

namespace corvane::db {
namespace {

std::atomic<std::uint64_t> g_staging_file_seq{0};

// Closes a descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the close's own failure (a late write error) is reported.
    std::expected<void, std::string> close()
    {
        int fd = fd_;
        // Marks the object empty before closing, so the destructor cannot close the number a
        // second time. Linux frees it even when close fails, and another thread may already have
        // been given it.
        fd_ = -1;
        if (::close(fd) != 0) return std::unexpected(platform::system_error_text(errno));
        return {};
    }

private:
    int fd_;
};

std::expected<void, std::string> write_all(int fd, const std::string& content)
{
    std::size_t written = 0;
    // One write may take only a part: of 10000 bytes the first call may store 4096, and the next
    // then starts at offset 4096 with 5904 left. Empty content skips the loop and succeeds.
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::system_error_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

std::uint64_t next_staging_seq() { return g_staging_file_seq.fetch_add(1); }

std::string staging_file_name(const std::string& final_name)
{
    // The pid keeps two processes apart, whose counters both start at 0; the counter keeps apart
    // two writers within one process.
    return final_name + "." + std::to_string(::getpid()) + "." + std::to_string(next_staging_seq()) + ".tmp";
}

std::filesystem::path staging_path_for(const std::filesystem::path& final_path)
{
    return final_path.parent_path() / staging_file_name(final_path.filename().string());
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix)
{
    // Works on the text because the path operator / would insert a separator: "a.db" with "-wal"
    // must give "a.db-wal", not "a.db/-wal".
    std::string text = path.string();
    text.append(suffix);
    return text;
}

void remove_side_files(const std::filesystem::path& path)
{
    std::error_code ignored;
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(path_with_suffix(path, suffix), ignored);
}

void remove_database_file_set(const std::filesystem::path& path) { discard_database_file(-1, path); }

StagingFileGuard::~StagingFileGuard()
{
    if (armed_) remove_database_file_set(path_);
}

std::expected<void, std::string> full_sync(int fd)
{
    // fsync is Linux's full flush of data and metadata to the device.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(platform::system_error_text(errno));
    }
    return {};
}

std::expected<void, std::string> full_sync_file(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(platform::system_error_text(errno));
    if (auto synced = full_sync(fd.get()); !synced) return synced;
    return fd.close();
}

std::expected<void, std::string> sync_parent_directory(const std::filesystem::path& final_path)
{
    // For "/data/a.db" the folder synced is "/data"; "a.db" has an empty parent and "/data/" has
    // no file name, so both are refused.
    auto parent = final_path.parent_path();
    // The root has itself as parent; a bare name has none.
    if (parent.empty() || final_path == final_path.root_path() || !final_path.has_filename())
        return std::unexpected("Cannot sync the published name: it has no parent directory");
    FileDescriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected("Cannot open the parent directory to sync it: " + platform::system_error_text(errno));
    if (auto synced = full_sync(dir.get()); !synced)
        return std::unexpected("Failed to sync the parent directory of the published name: " + synced.error());
    return {};
}

std::expected<void, std::string> publish_file_replacing(const std::filesystem::path& final_path,
                                                        const std::string& content, mode_t mode)
{
    StagingFileGuard guard(staging_path_for(final_path));
    {
        FileDescriptor fd(::open(guard.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (fd.get() < 0) return std::unexpected(platform::system_error_text(errno));
        if (auto written = write_all(fd.get(), content); !written) return written;
        if (auto synced = full_sync(fd.get()); !synced) return synced;
        // Closed explicitly, since a write error that shows up only here must stop the rename.
        if (auto closed = fd.close(); !closed) return closed;
    }
    if (::rename(guard.path().c_str(), final_path.c_str()) != 0) return std::unexpected(platform::system_error_text(errno));
    guard.disarm();
    // From here a failed sync is still returned as an error, though the new content already stands
    // under the final name.
    return sync_parent_directory(final_path);
}

} // namespace corvane::db
