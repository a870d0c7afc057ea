/*
 * Writes exports to destinations admitted by the save panel and opens the results on the desktop.
 * A save decodes the path from a header, takes the bytes from the body, checks both the given and
 * the resolved path against the scope, then goes through a staging file: begin, append, publish. A
 * successful save marks its path in the same scope, and the two open commands refuse paths without
 * that mark. Failures travel back as values, and a staging file that was not published is removed
 * by its owner's destructor.
 */
#include "exports/export_save.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.h"
#include "commands/command_table.h"
#include "commands/json_writer.h"
#include "commands/parameters.h"
#include "base/os_error.h"

namespace corvane::exports {
namespace {

constexpr log::Target kExportSaveLog{"corvane_lib::export_save"};
// Bounds the search for an unused staging name; each attempt takes a new counter value.
constexpr int kStagingAttempts = 32;

// The system's text for an error number, in the form the page's failure
// wording recognises ("Permission denied (os error 13)").

ExportFailure io_failure(int error) { return {DestinationError::Io, platform::os_error_text(error)}; }

// Linux releases the descriptor even when close is interrupted: never retried.
int close_once(int fd) { return ::close(fd); }

// On macOS a plain fsync may leave data in the drive's own cache, so F_FULLFSYNC is used there to
// push it through. An interrupted call is repeated; other errors are left in errno for the caller.
int full_sync(int fd)
{
    int rc;
    do {
#ifdef __APPLE__
        rc = ::fcntl(fd, F_FULLFSYNC);
#else
        rc = ::fsync(fd);
#endif
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Compares whole components, so "/a/../b" is caught while "/a/..b" passes. The `<=` lets the loop
// look at the piece after the last slash, even an empty one.
bool has_dot_dot(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::expected<void, ExportFailure> write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_failure(errno));
        }
        // A write may accept fewer bytes than offered, so the span is advanced by what was taken
        // and the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// A JSON array of byte values (the page's fallback form of a body).
std::expected<std::string, std::string> json_bytes_to_payload(const commands::Json& array)
{
    std::string bytes;
    bytes.reserve(array.size());
    for (const auto& element : array) {
        if (!element.is_number_unsigned() && !element.is_number_integer()) return std::unexpected("Invalid byte in export payload.");
        if (element.is_number_integer() && !element.is_number_unsigned() && element.get<std::int64_t>() < 0)
            return std::unexpected("Invalid byte in export payload.");
        auto value = element.get<std::uint64_t>();
        // 255 is the largest value that fits a byte; a single 256 rejects the whole array rather
        // than being cut to 0.
        if (value > 255) return std::unexpected("Invalid byte in export payload.");
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

} // namespace

// The callback holds `scope` by reference, so the scope must live until the panel has answered.
void choose_export_destination(platform::SavePanel& panel, ExportScope& scope, const platform::SavePanelRequest& request,
                               std::function<void(platform::SavePanelAnswer)> answer)
{
    panel.ask(request, [&scope, answer = std::move(answer)](platform::SavePanelAnswer chosen) {
        if (chosen && *chosen) scope.admit(**chosen);
        answer(std::move(chosen));
    });
}

// Destination

DestinationCheck check_export_destination(const std::filesystem::path& destination)
{
    struct stat status {};
    // lstat describes a link itself rather than its target, which is what lets the regular-file
    // test below refuse symbolic links.
    if (::lstat(destination.c_str(), &status) != 0) {
        // A missing folder also gives ENOENT and so counts as absent here; creating the staging
        // file in that folder then fails.
        if (errno == ENOENT) return DestinationAbsent{};
        return std::unexpected(io_failure(errno));
    }
    if (!S_ISREG(status.st_mode))
        return std::unexpected(ExportFailure{DestinationError::InvalidInput, "Choose a regular file, not a symbolic link or directory."});
    // Rename needs write access to the folder, not to the file it replaces, so without this test a
    // read-only file would be overwritten. One write bit of any class is enough: 0444 is refused,
    // 0644 passes.
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return std::unexpected(ExportFailure{DestinationError::PermissionDenied, "Permission denied: the export destination is read-only."});
    // Drops the file-type bits: a mode of 0100644 becomes 0644.
    return DestinationExists{static_cast<mode_t>(status.st_mode & 07777)};
}

// The destination is checked before anything is swept or created, so a refused destination leaves
// its folder as it was. On success the returned object owns both the open descriptor and the
// staging file.
std::expected<std::unique_ptr<StagedExportFile>, ExportFailure>
StagedExportFile::begin(const std::filesystem::path& destination, std::atomic<std::uint64_t>& counter, std::optional<mode_t> fixed_mode)
{
    if (auto check = check_export_destination(destination); !check) return std::unexpected(check.error());
    const auto folder = destination.parent_path();
    if (folder.empty()) return std::unexpected(ExportFailure{DestinationError::InvalidInput, "No export folder."});
    sweep_export_staging_files(folder);

    // Built with `new` because the constructor is private and out of reach for make_unique. Until
    // a file has been created it holds no path, so destroying it removes nothing.
    std::unique_ptr<StagedExportFile> file(new StagedExportFile(destination, fixed_mode));
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        auto candidate = folder / export_staging_name(::getpid(), counter.fetch_add(1));
        // O_EXCL makes creation fail if the name exists, even as a symbolic link, so another file
        // is not opened or cut short. Without a fixed mode, 0666 is narrowed by the umask.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fixed_mode.value_or(0666));
        if (fd >= 0) {
            // Descriptor and path are stored before the permission change, so that a failing
            // fchmod still gets the new file closed and unlinked by the destructor.
            file->fd_ = fd;
            file->staging_path_ = std::move(candidate);
            // Exactly these bits, whatever the umask, before any byte is written.
            if (fixed_mode && ::fchmod(fd, *fixed_mode) != 0) return std::unexpected(io_failure(errno));
            return file;
        }
        // Only a taken name is worth another number; a missing folder or lacking rights would fail
        // the same way each time.
        if (errno != EEXIST) return std::unexpected(io_failure(errno));
    }
    return std::unexpected(ExportFailure{DestinationError::AlreadyExists, "Could not create an export staging file."});
}

StagedExportFile::~StagedExportFile() { discard(); }

// Closes the descriptor if it is still open, then unlinks the staging file unless it was
// published. An empty path means no file was created, or that it has been dealt with already.
void StagedExportFile::discard()
{
    if (fd_ >= 0) {
        close_once(fd_);
        fd_ = -1;
    }
    if (published_ || staging_path_.empty()) return;
    if (::unlink(staging_path_.c_str()) != 0 && errno != ENOENT)
        kExportSaveLog.warn("[export] could not remove this operation's staging file: {}", platform::os_error_text(errno));
    staging_path_.clear();
}

// A failure can leave part of `bytes` in the staging file, so the caller should drop the object
// instead of publishing, as `write_export_file` does.
std::expected<void, ExportFailure> StagedExportFile::append(std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0) return std::unexpected(ExportFailure{DestinationError::Io, "The export's staging file is closed."});
    return write_all(fd_, bytes);
}

// The order matters: the content is synced before the rename, so the final name can't reach the
// disk ahead of its data. On an error before the rename the destination is untouched and the
// destructor removes the staging file.
std::expected<void, ExportFailure> StagedExportFile::publish()
{
    if (fd_ < 0) return std::unexpected(ExportFailure{DestinationError::Io, "The export's staging file is closed."});
    if (full_sync(fd_) != 0) return std::unexpected(io_failure(errno));
    // Ownership is given up before closing, so that `discard` can't close the same number again
    // after it may have been reused.
    int fd = std::exchange(fd_, -1);
    // An interrupted close is accepted, since the data was synced just above and the descriptor is
    // gone.
    if (close_once(fd) != 0 && errno != EINTR) return std::unexpected(io_failure(errno));

    // Checked a second time because the destination may have appeared, vanished or become a link
    // or folder while the bytes were being written.
    auto check = check_export_destination(destination_);
    if (!check) return std::unexpected(check.error());
    if (auto* existing = std::get_if<DestinationExists>(&*check); existing && !fixed_mode_) {
        // A replaced file keeps who may read it.
        if (::chmod(staging_path_.c_str(), existing->permissions) != 0) return std::unexpected(io_failure(errno));
    }
    // Replaces the old file in one step; both names share a folder, hence a filesystem.
    if (::rename(staging_path_.c_str(), destination_.c_str()) != 0) return std::unexpected(io_failure(errno));
    // From here the staging name no longer belongs to this object, and the flag keeps `discard`
    // from unlinking it.
    published_ = true;

    // The rename itself reaches the disk with the folder; a failure here
    // leaves a saved file all the same.
    int dir = ::open(destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        full_sync(dir);
        close_once(dir);
    }
    return {};
}

// Each early return destroys `file`, which removes the staging file, so a failed save leaves no
// partial copy behind.
std::expected<void, ExportFailure> write_export_file(const std::filesystem::path& destination,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::atomic<std::uint64_t>& counter, std::optional<mode_t> fixed_mode)
{
    auto file = StagedExportFile::begin(destination, counter, fixed_mode);
    if (!file) return std::unexpected(file.error());
    if (auto written = (*file)->append(bytes); !written) return written;
    return (*file)->publish();
}

// Commands

std::optional<std::string> decode_base64_strict(std::string_view text)
{
    // Maps a character to its six-bit value: 'A' is 0, 'a' is 26, '0' is 52. '=' gives -1, so
    // padding in the wrong place is refused like any foreign character.
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Unpadded text and line breaks are refused. Empty text passes and decodes to an empty string,
    // which callers must handle themselves.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the final group; elsewhere '=' falls
            // through and is rejected.
            if (c == '=' && last && k >= 2) {
                ++padding;
                v[k] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt; // data after padding
            v[k] = value_of(c);
            if (v[k] < 0) return std::nullopt;
        }
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        // Canonical: the bits that padding drops must be zero.
        if (padding == 2 && (v[1] & 0x0f)) return std::nullopt;
        // The same rule for one '=': "TWE=" ends in 4, whose low two bits are clear, and gives two
        // bytes; "TWF=" ends in 5 and is refused.
        if (padding == 1 && (v[2] & 0x03)) return std::nullopt;
        // Joins four six-bit values into 24 bits. For "TQ==" these are 19, 16, 0 and 0, whose top
        // byte is 77, the letter 'M'; the two padding marks suppress the other two bytes.
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>(n >> 16));
        if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

// Path and body are fully validated before the disk is written, and the file is marked as saved
// only after publishing succeeds.
std::expected<void, std::string> save_export_file(ExportScope& scope, const commands::Request& request)
{
    auto header = request.header("x-export-path");
    if (!header) return std::unexpected("Missing export path.");
    // The header must be tabs or printable ASCII; anything else is reported as if the header were
    // missing.
    for (unsigned char c : *header)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::unexpected("Missing export path.");
    auto decoded = decode_base64_strict(*header);
    if (!decoded) return std::unexpected("Invalid export path encoding.");
    if (!commands::is_valid_utf8(*decoded)) return std::unexpected("Export path is not UTF-8.");
    const std::string& path = *decoded;

    // Declared outside the branches because `bytes` may point into it until the write is done; the
    // binary branch points into the request instead.
    std::string from_json;
    std::span<const std::uint8_t> bytes;
    if (const auto* raw = request.bytes()) {
        bytes = raw->bytes;
    } else if (const auto* json = request.json(); json && json->is_array()) {
        auto payload = json_bytes_to_payload(*json);
        if (!payload) return std::unexpected(payload.error());
        from_json = std::move(*payload);
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(from_json.data()), from_json.size());
    } else {
        return std::unexpected("Export bytes must be a binary payload.");
    }

    // Tested on the text as sent, before it is resolved. An empty path, which empty Base64
    // produces, is caught here too.
    if (path.empty() || path.front() != '/' || has_dot_dot(path))
        return std::unexpected("Export path must be absolute and cannot contain '..'.");
    std::filesystem::path given(path);
    if (given.filename().empty()) return std::unexpected("Export path has no file name.");
    if (!given.has_parent_path()) return std::unexpected("Export path has no parent directory.");
    auto destination = resolved_destination(path);
    if (!destination) return std::unexpected(fmt::format("Could not access the export folder: {}", destination.error()));
    // Both spellings must be allowed: the path as sent, and the one it resolves to, which is where
    // the bytes go.
    if (!scope.allows(path) || !scope.allows(*destination))
        return std::unexpected("Permission denied: choose the export location in the save dialog.");
    // `write_export_file` repeats this check; doing it here first returns the reason alone,
    // without the "Could not save the export" prefix.
    if (auto check = check_export_destination(*destination); !check) return std::unexpected(check.error().text);
    if (auto written = write_export_file(*destination, bytes); !written)
        return std::unexpected(fmt::format("Could not save the export: {}", written.error().text));
    // Both spellings are marked, so the open commands recognise the file whichever one they are
    // given.
    scope.mark_saved(path);
    scope.mark_saved(*destination);
    return {};
}

std::expected<void, std::string> open_saved_pdf(ExportSaveState& state, const std::string& path)
{
    if (path.empty() || path.front() != '/') return std::unexpected("Export path is not absolute.");
    auto extension = std::filesystem::path(path).extension().string();
    // The extension includes its dot, hence four characters. Setting bit 0x20 turns 'P' (0x50)
    // into 'p' (0x70), so ".PDF" and ".Pdf" are accepted as well.
    if (extension.size() != 4 || !commands::is_valid_utf8(extension) || (extension[1] | 0x20) != 'p' ||
        (extension[2] | 0x20) != 'd' || (extension[3] | 0x20) != 'f')
        return std::unexpected("Only PDF exports can be opened.");
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected("The exported file was not found.");
    // Only what this process saved through the panel goes to another program,
    // and only as a plain file.
    if (!S_ISREG(status.st_mode) || !state.scope.was_saved(path))
        return std::unexpected("Only a PDF that Corvane saved can be opened from here.");
    // The opener may be absent, in which case the user gets a message instead of a null
    // dereference.
    if (!state.opener) return std::unexpected("Could not open the file: no desktop viewer is available.");
    if (auto opened = state.opener->open_file(path); !opened)
        return std::unexpected(fmt::format("Could not open the file: {}", opened.error()));
    return {};
}

// The mark is looked up for the file, but only its folder is examined on disk, so this still works
// after the saved file was moved or deleted.
std::expected<void, std::string> open_export_folder(ExportSaveState& state, const std::string& path)
{
    if (path.empty() || path.front() != '/') return std::unexpected("Export path is not absolute.");
    // Only the folder of a file this process saved goes to another program.
    if (!state.scope.was_saved(path)) return std::unexpected("Only the folder of a file that Corvane saved can be opened from here.");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat status {};
    if (folder.empty() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected("The export folder was not found.");
    if (!state.opener) return std::unexpected("Could not open the folder: no file manager is available.");
    if (auto opened = state.opener->open_file(folder); !opened)
        return std::unexpected(fmt::format("Could not open the folder: {}", opened.error()));
    return {};
}

// The commands share one `ExportSaveState`, which is how a save made by the first becomes openable
// by the others. The save takes the raw request because it needs a header and a body in either of
// two forms.
void register_export_commands(commands::CommandTable& table)
{
    table.bind("save_export_file", commands::Mode::Task, commands::raw_request,
               commands::state<ExportSaveState>("state"),
               [](commands::Request request, ExportSaveState& state) { return save_export_file(state.scope, request); });
    table.bind("open_saved_pdf", commands::Mode::Thread, commands::arg<std::string>("path"),
               commands::state<ExportSaveState>("state"),
               [](std::string path, ExportSaveState& state) { return open_saved_pdf(state, path); });
    table.bind("open_export_folder", commands::Mode::Thread, commands::arg<std::string>("path"),
               commands::state<ExportSaveState>("state"),
               [](std::string path, ExportSaveState& state) { return open_export_folder(state, path); });
}

} // namespace corvane::exports
