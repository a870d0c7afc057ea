/*
 * Offers the command that loads the speech model into the resident voice engine ahead of the first
 * voice note.
 */
#include "base/async_runtime.h"
#include "audio/voice_engine.h"
#include "audio/voice_model_folder.h"
#include "commands/command_table.h"

namespace corvane::audio {

void register_voice_engine_commands(commands::CommandTable& table)
{
    using namespace commands;
    using namespace std::chrono_literals;
    table.bind("preload_voice_model", Mode::Task, arg<std::string>("modelDir"), state<VoiceSidecarState>("state"),
               [](std::string model_dir, VoiceSidecarState& voice) {
                   // Set before the job is handed over, so time spent waiting for a worker counts
                   // against the 55 s.
                   const auto deadline = VoiceClock::now() + 55s;
                   auto job = [model_dir = std::move(model_dir), voice = &voice,
                               deadline]() -> std::expected<std::uint64_t, std::string> {
                       // The engine gets the folder returned by the check, not the argument as
                       // sent.
                       auto folder = checked_voice_model_folder(model_dir);
                       if (!folder) return std::unexpected(folder.error());
                       return ensure_voice_engine_preloaded(*voice, *folder, deadline);
                   };
                   return runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::audio
