#include "base/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvane::platform {

namespace {

namespace fs = std::filesystem;

// Deep enough for anything the application or the web view keeps there; a
// deeper tree is left as it is rather than exhausting descriptors.
constexpr int kMaxDepth = 32;

std::string failure(const fs::path& path, int err) { return fmt::format("{}: {}", path.string(), std::strerror(err)); }

void tighten(int folder, const fs::path& shown, int depth, PrivacyOutcome& out)
{
    // The folder first: once it is private nobody else can swap an entry
    // for a link while the entries are visited.
    struct stat self{};
    if (::fstat(folder, &self) != 0) {
        out.failures.push_back(failure(shown, errno));
        return;
    }
    if ((self.st_mode & 07777) != kPrivateFolderMode) {
        if (::fchmod(folder, kPrivateFolderMode) == 0) ++out.changed;
        else out.failures.push_back(failure(shown, errno));
    }
    if (depth >= kMaxDepth) {
        out.failures.push_back(fmt::format("{}: nested too deeply; its contents were left as they are", shown.string()));
        return;
    }

    int listing = ::dup(folder);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        out.failures.push_back(failure(shown, errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);

    for (const auto& name : names) {
        const fs::path path = shown / name;
        struct stat st{};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) out.failures.push_back(failure(path, errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                // A folder without read or search permission for its owner
                // can still have its mode set; then it is opened again.
                if (errno == EACCES && ::fchmodat(folder, name.c_str(), kPrivateFolderMode, 0) == 0) {
                    ++out.changed;
                    child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
                if (child < 0) {
                    out.failures.push_back(failure(path, errno));
                    continue;
                }
            }
            tighten(child, path, depth + 1, out);
            ::close(child);
            continue;
        }
        if ((st.st_mode & 07777) == kPrivateFileMode) continue;
        if (::fchmodat(folder, name.c_str(), kPrivateFileMode, 0) == 0) ++out.changed;
        else out.failures.push_back(failure(path, errno));
    }
}

} // namespace

std::expected<void, std::error_code> create_private_folders(const fs::path& folder)
{
    auto error = [](int err) { return std::unexpected(std::error_code(err, std::generic_category())); };
    if (folder.empty()) return error(ENOENT);
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return error(ENOTDIR);
            break;
        }
        if (errno != ENOENT) return error(errno);
        missing.push_back(p);
        if (p.parent_path() == p) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return error(errno);
    }
    return {};
}

PrivacyOutcome make_folder_private(const fs::path& folder)
{
    PrivacyOutcome out;
    // The folder itself may be a link the user made (to another disk, say);
    // that one is followed, nothing below it is.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES && ::chmod(folder.c_str(), kPrivateFolderMode) == 0) {
            ++out.changed;
            fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) {
            out.failures.push_back(failure(folder, errno));
            return out;
        }
    }
    tighten(fd, folder, 0, out);
    ::close(fd);
    return out;
}

} // namespace corvane::platform
