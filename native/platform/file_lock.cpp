/*
 * Takes an exclusive flock on a file in a private folder, retrying only while another holder has
 * it. On success the open descriptor passes to the caller, and closing it gives up the lock; the
 * other outcomes leave nothing open.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/private_files.h"

namespace corvane::platform {

FileLockOutcome try_lock_file(const std::filesystem::path& folder, const std::string& name, int tries,
                              std::chrono::milliseconds interval)
{
    if (auto made = create_private_folders(folder); !made)
        return FileLockFailed{fmt::format("cannot create {}: {}", folder.string(), made.error().message())};

    const std::filesystem::path path = folder / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return FileLockFailed{os_error_text(errno)};
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLocked{fd};
        int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return FileLockFailed{os_error_text(err)};
        }
        // No wait follows the last try: 3 tries 100 ms apart sleep twice, about 200 ms in all.
        if (attempt < tries) std::this_thread::sleep_for(interval);
    }
    ::close(fd);
    return FileLockBusy{};
}

} // namespace corvane::platform
