#pragma once
// The records file: the page's JSON export of the whole database or of one
// student, written to a file the user chose, and read back for an import.
//
// Both ends take a path from the page, so neither trusts it: the export
// writes only to a path the save panel handed out in this process, the
// import reads only a file the open panel handed out, and both refuse system
// folders and the application's own data folder. The export goes through a
// private (0600) staging file beside the destination that is synced and
// renamed over it, so a failed export leaves the previous file as it was;
// staging files a crash left in that folder are swept before each write.
// The import reads a regular file only, and never more than the cap.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "exports/export_save.h"
#include "platform/panel_choices.h"

namespace corvane::commands {
class CommandTable;
class Request;
}

namespace corvane::exports {

using platform::OpenedFiles;
using platform::opened_through_panel;
using platform::PathChosen;

// Records the paths of an open panel's answer (null, one path or a list).
void admit_opened_paths(OpenedFiles& opened, const nlohmann::json& answer);

inline constexpr std::uint64_t kMaxRawDataImportBytes = 2147483648ULL; // 2 GiB

// Our own text: a file the page names that the open panel did not hand out.
inline constexpr const char* kImportNotChosenText = "Choose the file to import in the open dialog, then try again.";

inline constexpr std::string_view kWriteRawDataExport = "write_raw_data_export";

// What a records export call asks for: the destination and the file's bytes.
// The page sends the bytes as they are, with the destination as base64 UTF-8
// in the header "x-export-path"; JSON arguments `path` and `payload` (the
// file's text) are read too. The payload views the request's own body.
struct RawDataExportCall {
    std::string path;
    std::string_view payload;
};
std::expected<RawDataExportCall, std::string> raw_data_export_call(const commands::Request& request);

std::expected<void, std::string> write_raw_data_export(const std::string& path, std::string_view payload,
                                                       std::string_view bundle_identifier, const PathChosen& chosen);

// A records file sent in parts, each part a call with the file's next bytes:
// "x-export-part" numbers the parts from 0 and "x-export-last: 1" marks the
// last one. The parts go to one private staging file beside the
// destination, which is renamed over it only once the last part is in, so a
// sequence cut short leaves the destination as it was. "x-export-abort: 1"
// (without bytes) drops the file being written. One file is written in parts
// at a time: a new first part drops an unfinished one, a failing or
// misnumbered part drops its own, and so does the end of the process.
struct RawDataExportPart {
    std::uint64_t index = 0;
    bool last = false;
    bool abort = false;
};

// The part a call carries; nullopt for a call with the whole file.
std::expected<std::optional<RawDataExportPart>, std::string> raw_data_export_part(const commands::Request& request);

class RawDataExportParts {
public:
    std::expected<void, std::string> write(const std::string& path, const RawDataExportPart& part, std::string_view bytes,
                                           std::string_view bundle_identifier, const PathChosen& chosen);
    // Whether a file is being written in parts.
    bool in_progress() const;

private:
    mutable std::mutex lock_;
    std::string path_;
    std::uint64_t next_ = 0;
    std::unique_ptr<StagedExportFile> file_;
};

// The size rule of an import: empty and over-cap files are refused.
std::expected<void, std::string> check_raw_data_import_size(std::uint64_t size, std::uint64_t cap = kMaxRawDataImportBytes);

// The file's text. `cap` bounds what is read even when the file grows while
// it is read.
std::expected<std::string, std::string> read_raw_data_import(const std::string& path, const PathChosen& opened,
                                                             std::uint64_t cap = kMaxRawDataImportBytes);

void register_raw_data_commands(commands::CommandTable& table);

} // namespace corvane::exports
