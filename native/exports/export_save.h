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
#include "platform/export_staging.h"
#include "platform/panel_choices.h"
#include "platform/save_panel.h"

namespace corvane::commands {
class CommandTable;
class Request;
} // namespace corvane::commands

namespace corvane::exports {

// The save panel's paths and the staging files live with the platform
// layer, where the backups that stage their copies the same way reach them.
using platform::export_staging_counter;
using platform::export_staging_name;
using platform::ExportSaveState;
using platform::ExportScope;
using platform::resolved_destination;
using platform::sweep_export_staging_files;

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
