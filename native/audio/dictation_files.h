#pragma once
// Short-lived recordings (dictation, voice clips) are written to a folder of
// our own inside the application data folder, <app data>/temp, readable by
// this user only, never to the shared temporary folder. A crash or a forced
// quit can leave files behind; the start-up and the exit clean-up sweep them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace corvane::audio {

inline constexpr std::string_view kDictationFilePrefix = "corvane_dictation_";
// Phone voice clips wait in the same folder while they are converted.
inline constexpr std::string_view kVoiceClipFilePrefix = "corvane_voice_";

// <app data>/temp of this process, created 0700 when missing. A link there,
// or a folder of another user, is refused; a folder of ours is made 0700.
std::expected<std::filesystem::path, std::string> private_audio_temp_folder();

// Creates `path` new (never an existing file, never through a link), 0600,
// and writes `bytes` to it; the system's reason when that fails (a partly
// written file is removed).
std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes);

// Deletes every file in `folder` whose name begins "corvane_dictation_" or
// "corvane_voice_" (left by a crash in the middle of a dictation or a clip).
// Never fails: a file that cannot be deleted is logged and skipped. Returns
// how many were deleted.
int remove_leftover_dictation_files(const std::filesystem::path& folder);
// The same in the private temporary folder of this process (nothing when it
// cannot be found).
int remove_leftover_dictation_files();

} // namespace corvane::audio
