#pragma once
// Speech models a user puts in place by hand. A build that names no source
// for a model cannot download it; pressing Download there says so, names the
// folder and the files the engine expects (and what is wrong with a file
// already there), and the page offers to open that folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/speech_models.h"

namespace corvane::platform {
class DesktopOpener;
}
namespace corvane::commands {
class CommandTable;
}

namespace corvane::audio {

// What to tell the user when some file of `models` (the ones a download
// would fetch) has no download address: where to put which file, or what is
// wrong with the one there. None when every file has an address.
std::optional<std::string> hand_placement_text(const std::filesystem::path& folder,
                                               const std::vector<AudioModelSpec>& models);

// The folder a model's first file goes in, made (readable by this user only)
// when it is missing, shown in the desktop's file manager.
std::expected<void, std::string> open_speech_model_folder(const std::filesystem::path& folder,
                                                          const AudioModelSpec& model,
                                                          platform::DesktopOpener& opener);

// open_speech_model_folder
void register_speech_model_placement_commands(commands::CommandTable& table);

} // namespace corvane::audio
