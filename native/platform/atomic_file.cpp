/*
 * Replaces a file whole by filling a randomly named temporary file in the same folder, syncing it
 * and renaming it over the target. Staying in one folder keeps the rename within one file system,
 * which it needs to be atomic. Until the rename succeeds, each failure after the open goes through
 * one cleanup path, and the target keeps its old content.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/private_files.h"

namespace corvane::platform {

namespace {

int fsync_retrying(int fd)
{
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

std::string random_hex_128()
{
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues at the offset reached:
    // after 10 of 16 bytes it asks for the last 6.
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The kernel's generator is always there on the systems we run on;
            // a name that cannot be random still has to be unique per process.
            auto fallback = fmt::format("{:016x}{:016x}", static_cast<unsigned long long>(::getpid()),
                                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&got)));
            return fallback.substr(0, 32);
        }
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    hex.reserve(32);
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

std::filesystem::path atomic_temporary_path(const std::filesystem::path& path)
{
    std::filesystem::path temporary = path;
    temporary.replace_extension("tmp-" + random_hex_128());
    return temporary;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    const std::filesystem::path temporary = atomic_temporary_path(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // The error number comes in by value because close and unlink below may overwrite errno before
    // the text is made.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(os_error_text(err));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a power loss could leave the new name
    // on an incomplete file.
    if (fsync_retrying(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        // Linux frees the descriptor even when close reports an error, so fail must not close it
        // again: another thread may already have been given the same number.
        fd = -1;
        return fail(errno);
    }
    fd = -1;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself must survive a power loss, or the next start could
    // find the old file again after this one was acted on.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The new content is already in place here, so failing to open or sync the folder does not
    // turn the result into an error.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync_retrying(dir);
        ::close(dir);
    }
    return {};
}

} // namespace corvane::platform
