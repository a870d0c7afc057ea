/*
 * Derives the voice model folder from the app data directory and checks a page's folder against it
 * by path text alone. Both functions pass on the failure when the data directory cannot be found.
 */
#include "audio/voice_model_folder.h"

#include "app/app_identity.h"
#include "platform/app_data_dir.h"

namespace corvane::audio {

std::expected<std::filesystem::path, std::string> voice_model_folder()
{
    // Until an identifier has been stored, the fixed one names the data directory.
    auto base = platform::app_data_dir(app_identity::get().value_or("com.corvane.app"));
    if (!base) return std::unexpected(base.error());
    return *base / "corvane-data" / "audio-models" / "whisper";
}

std::expected<std::string, std::string> checked_voice_model_folder(const std::string& page_folder)
{
    auto folder = voice_model_folder();
    if (!folder) return std::unexpected(folder.error());
    // A trailing separator names the same folder.
    const auto given = std::filesystem::path(page_folder).lexically_normal();
    // Normalising is textual: "x/../whisper" equals "whisper", but a symbolic link under another
    // name does not match.
    const auto wanted = folder->lexically_normal();
    if (given != wanted && given != wanted / "")
        return std::unexpected(std::string("The voice model folder named by the page is not Corvane's speech-model "
                                           "folder, so nothing was transcribed. Restart Corvane and try again."));
    // Our own spelling is returned, not the page's.
    return folder->string();
}

} // namespace corvane::audio
