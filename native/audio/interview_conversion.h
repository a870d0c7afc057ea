#pragma once
// Imported interview recordings become the one form the audio engine reads for
// long recordings: a mono WAV of 32-bit little-endian floats at 16,000 Hz,
// `interview_<id>.wav` in the interviews folder of the data folder. Debian's
// ffmpeg does the decoding, started without a shell, reading nothing but
// local files and writing raw samples to a staging file; the WAV is then
// written under a staging name and renamed into place, so that a failed or
// killed conversion never leaves a half-written file under the interview's
// name.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::audio {

inline constexpr std::string_view kInterviewAudioLogTarget = "corvane_lib::interview_audio";

struct ConversionSetup {
    // <app data>/corvane-data, derived here, never taken from the page.
    std::filesystem::path data_folder;
    // The converter's executable (ffmpeg found through the search path).
    std::filesystem::path converter;
    std::chrono::milliseconds time_limit{std::chrono::seconds(300)};
};

// The setup of this process: its own data folder and the ffmpeg on PATH.
std::expected<ConversionSetup, std::string> current_conversion_setup();

// The path of the written interview audio file, or the failure's text.
// `page_data_folder` is the data folder the page believes in: it must be this
// process's own, or nothing is done.
std::expected<std::string, std::string> convert_interview_audio(const std::string& source, const std::string& interview_id,
                                                                const std::string& page_data_folder,
                                                                const ConversionSetup& setup);

// The path with its links resolved (as far as it exists), for comparing a
// folder the page names with our own.
std::filesystem::path resolved(const std::filesystem::path& path);

// The 44-byte header of a mono 32-bit float WAV at 16,000 Hz holding
// `data_bytes` bytes of samples.
std::string float_wav_header(std::uint32_t data_bytes);

} // namespace corvane::audio
