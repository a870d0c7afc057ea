/*
 * Keeps temporary recordings in the "temp" folder under the application's data folder: it prepares
 * that folder, writes new files and sweeps out leftovers. Preparing and writing return failures as
 * text, while the sweep carries on past a file it cannot delete and returns a count.
 */
#include "audio/dictation_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/app_identity.h"
#include "platform/app_data_dir.h"
#include "base/private_files.h"

namespace corvane::audio {

namespace {

constexpr log::Target kTempFilesLog{"corvane_lib::dictation"};

std::string temp_file_error_text(int error) { return std::strerror(error); }

// The application data folder of this process (its recorded identity).
std::expected<std::filesystem::path, std::string> audio_data_dir()
{
    return platform::app_data_dir(app_identity::get().value_or("com.corvane.app"));
}

} // namespace

std::expected<std::filesystem::path, std::string> private_audio_temp_folder()
{
    auto data = audio_data_dir();
    if (!data) return std::unexpected(data.error());
    const auto folder = *data / "temp";
    if (auto made = platform::create_private_folders(folder); !made) return std::unexpected(made.error().message());
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(temp_file_error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(folder.string() + " is not a folder of this user");
    // The mask takes in the set-id and sticky bits besides the permissions, so a folder that
    // already existed with other bits is brought to the private mode.
    if ((info.st_mode & 07777) != platform::kPrivateFolderMode &&
        ::chmod(folder.c_str(), platform::kPrivateFolderMode) != 0)
        return std::unexpected(temp_file_error_text(errno));
    return folder;
}

std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes)
{
    // O_EXCL makes an existing name an error, even a symbolic link. Nothing is unlinked on that
    // path, since the file is not ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd < 0) return std::unexpected(temp_file_error_text(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than offered; the next round sends the rest.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(temp_file_error_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is claimed only after it.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(temp_file_error_text(error));
    }
    return {};
}

int remove_leftover_dictation_files(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The prefix alone decides, so the sweep belongs before the first recording is written.
        if (!name.starts_with(kDictationFilePrefix) && !name.starts_with(kVoiceClipFilePrefix)) continue;
        std::error_code type_ec;
        // is_regular_file follows links, so the second test also admits dangling ones; remove
        // deletes the link, not its target.
        if (!it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec)) ++removed;
        else kTempFilesLog.warn("[dictation] could not delete leftover temp file {}", it->path().string());
    }
    if (removed > 0) kTempFilesLog.info("[dictation] removed {} leftover temp file(s)", removed);
    return removed;
}

int remove_leftover_dictation_files()
{
    auto data = audio_data_dir();
    if (!data) return 0;
    return remove_leftover_dictation_files(*data / "temp");
}

} // namespace corvane::audio
