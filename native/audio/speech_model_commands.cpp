// The speech-model commands. The folder the page names is accepted only
// when it is this process's own speech-model folder; every file operation
// works on our path, never on the page's text.
#include "base/async_runtime.h"
#include "audio/speech_model_download.h"
#include "commands/command_table.h"
#include "commands/json_writer.h"

namespace corvane::audio {
namespace {

// The status keeps its keys in the order the page's schema lists them.
void write_in_order(commands::JsonWriter& out, const nlohmann::ordered_json& value)
{
    if (value.is_object()) {
        out.begin_object();
        for (const auto& [name, member] : value.items()) {
            out.key(name);
            write_in_order(out, member);
        }
        out.end_object();
    } else if (value.is_array()) {
        out.begin_array();
        for (const auto& element : value) write_in_order(out, element);
        out.end_array();
    } else {
        out.value(nlohmann::json::parse(value.dump()));
    }
}

} // namespace

void register_speech_model_commands(commands::CommandTable& table)
{
    using namespace commands;
    auto blocking = [](auto job) { return runtime::run_blocking(std::move(job)); };

    // The check reads only file metadata and one small marker: it runs in
    // the task itself.
    table.bind("check_audio_models", Mode::Task, arg<std::string>("audioModelsDir"),
               [](std::string page_folder) -> std::expected<JsonText, std::string> {
                   auto folder = accept_speech_model_folder(page_folder);
                   if (!folder) return std::unexpected(folder.error());
                   JsonWriter out;
                   write_in_order(out, audio_models_status(*folder, speech_model_catalogue(), build_platform_name()));
                   return std::move(out).finish();
               });
    table.bind("download_audio_models", Mode::Task, arg<std::string>("audioModelsDir"),
               opt_arg<std::vector<std::string>>("modelIds"), state<AudioDownloadState>("state"), app_handle,
               [blocking](std::string page_folder, std::optional<std::vector<std::string>> ids,
                          AudioDownloadState& downloads, AppHandle app) {
                   auto job = [page_folder = std::move(page_folder), ids = std::move(ids), downloads = &downloads,
                               events = &app.events]() -> std::expected<void, std::string> {
                       auto folder = accept_speech_model_folder(page_folder);
                       if (!folder) return std::unexpected(folder.error());
                       SpeechDownloadRun run{*folder, &speech_model_catalogue(), std::string(build_platform_name()),
                                             events};
                       return download_audio_models(*downloads, run, ids);
                   };
                   return blocking(std::move(job));
               });
    table.bind("cancel_audio_download", Mode::Task, state<AudioDownloadState>("state"),
               [](AudioDownloadState& downloads) -> std::expected<void, std::string> {
                   cancel_audio_download(downloads);
                   return {};
               });
}

} // namespace corvane::audio
