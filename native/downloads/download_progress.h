#pragma once
// The progress of a model download as the front end sees it (snake_case
// keys), and the query of the one that is running.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "downloads/download_state.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::downloads {

struct DownloadProgress {
    std::string name;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    double percent = 0.0;
    double speed_mbps = 0.0;
    bool verifying = false;
};
void to_json(nlohmann::json& out, const DownloadProgress& progress);

// The stage of a download: "starting", "resuming", "cancelled", "verifying"
// or "complete".
struct DownloadStatus {
    std::string name;
    std::string status;
    std::uint64_t bytes_completed = 0;
};
void to_json(nlohmann::json& out, const DownloadStatus& status);

// "download-progress" and "download-status", to every window.
void emit_download_progress(app::EventSink& events, const DownloadProgress& progress);
void emit_download_status(app::EventSink& events, std::string_view name, std::string_view status,
                          std::uint64_t bytes_completed);

// The running download's progress; none while no download runs or while its
// total size is not known yet.
std::optional<DownloadProgress> active_download_progress(DownloadState& state);

// query_active_download
void register_download_query_commands(commands::CommandTable& table);

} // namespace corvane::downloads
