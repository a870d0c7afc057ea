/*
 * Gives the front end a download's state as JSON, pushed or on request. The emit functions turn a
 * progress or status struct into JSON through the to_json overloads and hand it to the event sink.
 * The bound query instead builds a DownloadProgress from the shared DownloadState at the moment it
 * is called; an empty result there is an ordinary answer, not an error.
 */
#include "downloads/download_progress.h"

#include "commands/command_table.h"

namespace corvane::downloads {

void to_json(nlohmann::json& out, const DownloadProgress& progress)
{
    out = nlohmann::json{
        {"name", progress.name},
        {"downloaded_bytes", progress.downloaded_bytes},
        {"total_bytes", progress.total_bytes},
        {"percent", progress.percent},
        {"speed_mbps", progress.speed_mbps},
        {"verifying", progress.verifying},
    };
}

void to_json(nlohmann::json& out, const DownloadStatus& status)
{
    out = nlohmann::json{{"name", status.name}, {"status", status.status}, {"bytes_completed", status.bytes_completed}};
}

void emit_download_progress(app::EventSink& events, const DownloadProgress& progress)
{
    events.emit("download-progress", nlohmann::json(progress));
}

void emit_download_status(app::EventSink& events, std::string_view name, std::string_view status,
                          std::uint64_t bytes_completed)
{
    events.emit("download-status",
                nlohmann::json(DownloadStatus{std::string(name), std::string(status), bytes_completed}));
}

std::optional<DownloadProgress> active_download_progress(DownloadState& state)
{
    DownloadProgress progress;
    {
        // The name is a string that another thread may replace, so it is copied under its lock;
        // the numbers below are atomics and are loaded after the lock is released.
        std::lock_guard lock(state.active_model_lock);
        if (!state.active_model) return std::nullopt;
        progress.name = *state.active_model;
    }
    progress.total_bytes = state.total_bytes.load();
    progress.downloaded_bytes = state.downloaded_bytes.load();
    progress.speed_mbps = static_cast<double>(state.speed_mbps.load());
    progress.verifying = state.verifying.load();
    // Leaves before the division below while the total is 0. With a total of 2048 and 512 bytes
    // downloaded, percent becomes 25.0.
    if (progress.total_bytes == 0) return std::nullopt;
    progress.percent =
        static_cast<double>(progress.downloaded_bytes) / static_cast<double>(progress.total_bytes) * 100.0;
    return progress;
}

void register_download_query_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("query_active_download", Mode::Thread, state<DownloadState>("state"),
               [](DownloadState& downloads) -> std::expected<std::optional<DownloadProgress>, std::string> {
                   return active_download_progress(downloads);
               });
}

} // namespace corvane::downloads
