#pragma once
// The folder the voice engine loads its model from: <app data>/corvane-data/
// audio-models/whisper of this process. The page names the folder with every
// call; a folder other than this one is refused, so a page can never point
// the engine at files elsewhere.
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::audio {

std::expected<std::filesystem::path, std::string> voice_model_folder();

// The folder as the engine is given it, when `page_folder` names exactly the
// voice model folder; otherwise the refusal.
std::expected<std::string, std::string> checked_voice_model_folder(const std::string& page_folder);

} // namespace corvane::audio
