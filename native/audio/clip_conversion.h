#pragma once
// Converting a phone's AAC voice clip into the WAV the voice engine reads
// (16 kHz mono 32-bit float), with Debian's ffmpeg. ffmpeg runs without a
// shell, reads nothing but the one file it is given (protocol whitelist
// "file", absolute "file:" paths, the input format named, never guessed),
// never reads our standard input, and is killed when the limit passes or
// when this process dies. Its error output is kept only up to 4096 bytes,
// for the reply; it may name our temporary files, so it is never logged.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::audio {

// The container a clip arrives in, told by its first bytes.
enum class ClipContainer { Adts, Mp4 };
std::expected<ClipContainer, std::string> clip_container(std::span<const std::uint8_t> bytes);

// The command line for one conversion (argv[0] is the executable).
std::vector<std::string> clip_conversion_arguments(const std::filesystem::path& ffmpeg, ClipContainer container,
                                                   const std::filesystem::path& aac, const std::filesystem::path& wav);

struct ConversionLimits {
    std::chrono::milliseconds deadline{30'000};
    std::filesystem::path ffmpeg = "/usr/bin/ffmpeg";
};

inline constexpr std::size_t kKeptDiagnosticBytes = 4096;

// The kept error output as the reply shows it: valid UTF-8, at most 4096
// bytes, trimmed; "no diagnostics" when empty, " [truncated]" added (or
// "diagnostics truncated") when something was cut off.
std::string diagnostics_text(std::string_view kept, bool cut);

// Runs the conversion of `aac` into `wav` (which must not exist yet) and
// waits for it; the failure texts are those the clip command replies with.
std::expected<void, std::string> convert_clip_to_wav(ClipContainer container, const std::filesystem::path& aac,
                                                     const std::filesystem::path& wav, const ConversionLimits& limits = {});

// "30s", "1500ms": a duration in its shortest whole unit.
std::string shortest_duration_text(std::chrono::milliseconds limit);

} // namespace corvane::audio
