#pragma once
// Saving an exported file (a document, spreadsheet, figure or session file
// built by the page) to the place the user chose in the save panel, opening
// a saved PDF in the desktop's viewer, and showing a saved file's folder.
//
// The page names the destination, so the destination is never trusted as
// such: only a path that the save panel handed out in this process is
// written, compared in its resolved form (the canonical folder plus the file
// name), and never through a symbolic link or onto a folder. The bytes go to
// a staging file beside the destination, which is synced and renamed over
// it: the destination holds its old content or the whole new content, never
// a part, even when the process dies half way. Staging files that a crash
// left behind are removed the next time a save uses that folder.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

#include "platform/desktop_opener.h"
#include "platform/save_panel.h"

namespace corvane::commands {
class CommandTable;
class Request;
} // namespace corvane::commands

namespace corvane::exports {

// The paths the save panel handed out in this process, as the panel gave
// them and as they resolved then, and which of them a save has written.
class ExportScope {
public:
    // A path the user picked in the save panel.
    void admit(const std::string& chosen);
    bool allows(const std::string& path) const;
    void mark_saved(const std::string& path);
    bool was_saved(const std::string& path) const;

private:
    mutable std::mutex lock_;
    std::set<std::string, std::less<>> admitted_;
    std::set<std::string, std::less<>> saved_;
};

struct ExportSaveState {
    explicit ExportSaveState(std::shared_ptr<platform::DesktopOpener> opener) : opener(std::move(opener)) {}
    ExportScope scope;
    std::shared_ptr<platform::DesktopOpener> opener;
};

// The canonical folder of `path` joined with its file name; an error text
// when the folder cannot be resolved.
std::expected<std::string, std::string> resolved_destination(const std::string& path);

// Asks the panel for a destination; a chosen path is admitted to the scope
// before the answer goes out.
void choose_export_destination(platform::SavePanel& panel, ExportScope& scope, const platform::SavePanelRequest& request,
                               std::function<void(platform::SavePanelAnswer)> answer);

enum class DestinationError { Io, InvalidInput, PermissionDenied, AlreadyExists };

struct ExportFailure {
    DestinationError kind;
    std::string text;
};

struct DestinationAbsent {};
struct DestinationExists {
    mode_t permissions; // the permission bits (07777) of the existing file
};
using DestinationCheck = std::expected<std::variant<DestinationAbsent, DestinationExists>, ExportFailure>;

// What is at the destination, without following a symbolic link.
DestinationCheck check_export_destination(const std::filesystem::path& destination);

// The name of a staging file: ".corvane-export-<pid>-<n>.tmp".
std::string export_staging_name(pid_t pid, std::uint64_t n);

// The process-wide counter of staging-file creation attempts.
std::atomic<std::uint64_t>& export_staging_counter();

// Staging files that a process which is no longer running left in `folder`;
// each removed one is logged. Our own and those of a live process stay.
void sweep_export_staging_files(const std::filesystem::path& folder);

// A file that reaches `destination` (already checked and resolved) through
// one staging file in its folder, however many appends make it: `publish`
// syncs it and renames it into place; until then the destination holds what
// it held, and a staging file that was not published is removed when this is
// destroyed.
class StagedExportFile {
public:
    // Sweeps the folder of left-over staging files and creates this one's.
    // With `fixed_mode` the file gets exactly those permissions from its
    // creation on; without, a replaced file keeps its own and a new one gets
    // the umask's.
    static std::expected<std::unique_ptr<StagedExportFile>, ExportFailure>
    begin(const std::filesystem::path& destination, std::atomic<std::uint64_t>& counter = export_staging_counter(),
          std::optional<mode_t> fixed_mode = std::nullopt);

    StagedExportFile(const StagedExportFile&) = delete;
    StagedExportFile& operator=(const StagedExportFile&) = delete;
    ~StagedExportFile();

    std::expected<void, ExportFailure> append(std::span<const std::uint8_t> bytes);
    std::expected<void, ExportFailure> publish();

    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& staging_path() const { return staging_path_; }

private:
    StagedExportFile(std::filesystem::path destination, std::optional<mode_t> fixed_mode)
        : destination_(std::move(destination)), fixed_mode_(fixed_mode)
    {
    }
    void discard();

    std::filesystem::path destination_;
    std::optional<mode_t> fixed_mode_;
    std::filesystem::path staging_path_;
    int fd_ = -1;
    bool published_ = false;
};

// Writes `bytes` to `destination` (already checked and resolved) through a
// staging file in its folder. `counter` numbers the staging files. With
// `fixed_mode` the file gets exactly those permissions from its creation on;
// without, a replaced file keeps its own and a new one gets the umask's.
std::expected<void, ExportFailure> write_export_file(const std::filesystem::path& destination,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::atomic<std::uint64_t>& counter = export_staging_counter(),
                                                     std::optional<mode_t> fixed_mode = std::nullopt);

// Standard Base64 with canonical padding; nullopt when the text is not that.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The body of `save_export_file`: null, or the user-facing error text.
std::expected<void, std::string> save_export_file(ExportScope& scope, const commands::Request& request);

// The body of `open_saved_pdf`.
std::expected<void, std::string> open_saved_pdf(ExportSaveState& state, const std::string& path);

// The body of `open_export_folder`: shows the folder that holds `path`, a
// file this process saved, in the desktop's file manager. The page offers it
// when a saved file could not be opened, so the user can reach the file.
std::expected<void, std::string> open_export_folder(ExportSaveState& state, const std::string& path);

void register_export_commands(commands::CommandTable& table);

} // namespace corvane::exports
