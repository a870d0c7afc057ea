/*
 * Unpacks an update archive into a new folder beside the application folder, checks the result
 * there and exchanges the two folders with one rename. install_update runs the steps in order:
 * unpack writes the entries through folder descriptors, sync_tree flushes the folders,
 * verify_staged_bundle judges the result, and renameat2 makes it current. A failure up to and
 * including the exchange removes the staging folder and leaves the application folder as it was.
 * After the exchange the install counts as done, and trouble with syncing is only logged.
 */
#include "updates/update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "db/version_marker.h"
#include "launch_gate/bundle_files.h"
#include "base/os_error.h"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

constexpr log::Target kInstallLog{"corvane_lib::app_exit"};

// Owns one file descriptor and closes it at the end of its life; -1 stands for none. It moves but
// does not copy, since two owners would close the same number twice, perhaps after the kernel had
// given it to another file.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // The old descriptor goes to `other` and is closed when that object ends. In open_folders
        // this closes the parent folder at the end of each pass.
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string failure_text(const std::string& what, const std::string& name)
{
    return fmt::format("the update holds {} ({}), which an update may not hold", what, name);
}

// Why an entry is not a plain folder or file, or none when it is one.
std::optional<std::string> refused_kind(archive_entry* entry)
{
    // libarchive keeps a hard link's target apart from the file type, so the switch below could
    // take such an entry for a regular file.
    if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: return std::nullopt;
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a named pipe";
    case AE_IFSOCK: return "a socket";
    default: return "an entry of unknown kind";
    }
}

// The folder names and the last name of an entry, relative to the
// application folder; empty for the folder itself ("./").
std::expected<std::vector<std::string>, std::string> entry_components(const char* raw)
{
    if (raw == nullptr || *raw == '\0') return std::unexpected(failure_text("an entry without a name", ""));
    std::string_view name(raw);
    if (name.front() == '/') return std::unexpected(failure_text("an absolute name", std::string(name)));
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with('/')) name.remove_suffix(1);
    std::vector<std::string> parts;
    if (name.empty() || name == ".") return parts;
    // For "bin/corvane", 11 characters long, the first pass takes 0 to 3 ("bin"), the second 4 to
    // 11 ("corvane"), and start becomes 12, which ends the loop. An empty part, as in
    // "bin//corvane", is refused rather than skipped.
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::unexpected(failure_text("a name that is not plain", std::string(raw)));
        parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Opens (creating when missing) each folder of `parts` below `root`,
// without following links; the staging folder holds none.
std::expected<Descriptor, std::string> open_folders(int root, std::span<const std::string> parts)
{
    // The walk starts on a duplicate, so that closing `current` leaves the caller's root open for
    // the next entry. With no parts the duplicate itself is returned.
    Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : parts) {
        // An existing folder is accepted, since an archive may list "bin" and then "bin/corvane".
        // If a file holds the name, the openat below fails because of O_DIRECTORY.
        if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected("cannot create folder " + part + ": " + platform::os_error_text(errno));
        Descriptor next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return std::unexpected("cannot open folder " + part + ": " + platform::os_error_text(errno));
        current = std::move(next);
    }
    return current;
}

// Writes the data of the entry whose header `reader` has just read, so it has to run before the
// next header is asked for. The mode is set after the data: 0444 in the archive becomes 0644, and
// 04777 becomes 0755. On failure the partial file stays until install_update removes the staging
// folder.
Outcome write_entry_file(archive* reader, int folder, const std::string& name, mode_t mode, const std::string& shown)
{
    // O_EXCL makes a second file entry of the same name fail with EEXIST instead of overwriting
    // the first.
    Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        if (errno == EEXIST) return std::unexpected(failure_text("a name twice", shown));
        return std::unexpected("cannot create " + shown + ": " + platform::os_error_text(errno));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return std::unexpected(std::string("the update archive is damaged: ") + archive_error_string(reader));
        const char* data = static_cast<const char*>(block);
        while (size > 0) {
            // pwrite may take less than it was given. If it takes 4096 of 10240 bytes, the next
            // pass writes the remaining 6144 at an offset 4096 further on.
            ssize_t written = ::pwrite(file.get(), data, size, offset);
            if (written < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("cannot write " + shown + ": " + platform::os_error_text(errno));
            }
            data += written;
            size -= static_cast<size_t>(written);
            offset += written;
        }
    }
    // Executable bits are kept; no set-id bits, no write for others.
    if (::fchmod(file.get(), (mode & 0755) | 0600) != 0 || ::fsync(file.get()) != 0)
        return std::unexpected("cannot sync " + shown + ": " + platform::os_error_text(errno));
    return {};
}

// Stops at the first entry it refuses. An entry's kind and name are checked before it touches the
// disk; entries already written are left for install_update to remove.
Outcome unpack(std::span<const std::uint8_t> artifact, const fs::path& staging, const InstallTarget& target)
{
    Descriptor root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return std::unexpected("cannot open " + staging.string() + ": " + platform::os_error_text(errno));
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), artifact.data(), artifact.size()) != ARCHIVE_OK)
        return std::unexpected(std::string("the update is not a gzip-compressed tar archive: ") + archive_error_string(reader.get()));
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK)
            return std::unexpected(std::string("the update archive is damaged: ") + archive_error_string(reader.get()));
        const char* raw = archive_entry_pathname(entry);
        const std::string shown = raw != nullptr ? raw : "";
        if (auto kind = refused_kind(entry)) return std::unexpected(failure_text(*kind, shown));
        auto parts = entry_components(raw);
        if (!parts) return std::unexpected(parts.error());
        const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
        if (parts->empty()) {
            if (!is_folder) return std::unexpected(failure_text("a file without a name", shown));
            continue;
        }
        const std::size_t folders = is_folder ? parts->size() : parts->size() - 1;
        auto folder = open_folders(root.get(), std::span(*parts).first(folders));
        if (!folder) return std::unexpected(folder.error());
        if (!is_folder) {
            if (auto written = write_entry_file(reader.get(), folder->get(), parts->back(), archive_entry_perm(entry), shown);
                !written)
                return written;
        }
        ++entries;
        if (target.observer) target.observer(InstallStep::Unpacked, entries);
    }
}

Outcome sync_folder(const fs::path& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        return std::unexpected("cannot sync " + folder.string() + ": " + platform::os_error_text(errno));
    return {};
}

// Files were synced as they were written, but their names live in the folders, which need an fsync
// of their own. The iterator does not yield root, so it is synced separately at the end.
Outcome sync_tree(const fs::path& root)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            if (auto synced = sync_folder(it->path()); !synced) return synced;
    }
    if (error) return std::unexpected("cannot list " + root.string() + ": " + error.message());
    return sync_folder(root);
}

// Staging folders and replaced folders of earlier installs that were cut short.
void remove_leftovers(const fs::path& bundle)
{
    // The match is on the prefix alone, so folders of other versions and process ids go too. A
    // listing error ends the loop without failing the install.
    const std::string prefix = update_staging_prefix(bundle);
    std::error_code error;
    for (fs::directory_iterator it(bundle.parent_path(), error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        kInstallLog.info("[app_exit] removing {} left by an earlier update", it->path().string());
        launch_gate::remove_tree(it->path());
    }
}

} // namespace

// For a bundle named "corvane" this gives ".corvane-update-", to which install_update adds the
// version and the process id. remove_leftovers searches by the same text, so both have to take it
// from here.
std::string update_staging_prefix(const fs::path& bundle)
{
    return "." + bundle.filename().string() + "-update-";
}

std::expected<void, std::string> install_update(std::span<const std::uint8_t> artifact, const std::string& version,
                                                const InstallTarget& target)
{
    auto parsed = app::SemanticVersion::parse(version);
    if (!parsed) return std::unexpected("the update's version " + version + " is not a version");
    const fs::path bundle = target.bundle.lexically_normal();
    // lstat does not follow links, so a symbolic link to a folder is refused. The exchange below
    // works on the name itself and would move the link, not the folder behind it.
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected("the application folder " + bundle.string() + " is not a folder");
    remove_leftovers(bundle);

    // A rename cannot cross file systems, which is why the staging folder is made in the bundle's
    // own parent folder.
    const fs::path staging = bundle.parent_path() / fmt::format("{}{}-{}", update_staging_prefix(bundle), version, ::getpid());
    if (::mkdir(staging.c_str(), 0755) != 0)
        return std::unexpected("cannot create " + staging.string() + ": " + platform::os_error_text(errno));
    auto staged = unpack(artifact, staging, target);
    // Each step runs only if the ones before it passed. Syncing comes before the exchange, so that
    // a power cut afterwards does not find a folder in place whose contents never reached the
    // disk.
    if (staged) staged = sync_tree(staging);
    if (staged) staged = launch_gate::verify_staged_bundle(staging, target.identifier, *parsed);
    if (!staged) {
        launch_gate::remove_tree(staging);
        return std::unexpected(staged.error());
    }
    if (target.observer) target.observer(InstallStep::Staged, 0);

    // One exchange: at every moment the application folder is whole, the old
    // one or the new one.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
        // remove_tree may change errno, so the value is kept first.
        const int error = errno;
        launch_gate::remove_tree(staging);
        if (error == EINVAL || error == ENOSYS)
            return std::unexpected("the file system of " + bundle.string() + " cannot swap folders in one step");
        return std::unexpected("cannot swap in the new application folder: " + platform::os_error_text(error));
    }
    // The new folder is already in place, so returning an error here would report as failed an
    // install that has happened.
    if (auto synced = sync_folder(bundle.parent_path()); !synced) kInstallLog.warn("[app_exit] {}", synced.error());
    if (target.observer) target.observer(InstallStep::Swapped, 0);
    // The staging name now holds the old folder.
    launch_gate::remove_tree(staging);
    if (auto synced = sync_folder(bundle.parent_path()); !synced) kInstallLog.warn("[app_exit] {}", synced.error());
    return {};
}

} // namespace corvane::updates
