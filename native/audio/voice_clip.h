#pragma once
// A voice note recorded on the paired phone becomes text: the clip's AAC
// bytes (standard base64) are checked against the size the phone declared,
// written to our private temporary folder, converted to WAV by ffmpeg (the
// AAC is decoded there, never in this process), transcribed by the resident
// voice engine and handed to every window as "companion:voice_transcript".
//
//   auto text = audio::process_voice_clip(request, {temp, transcriber, events});
//
// Both temporary files are gone when the call returns, whatever happened.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/event_sink.h"
#include "audio/clip_conversion.h"
#include "audio/dictation_files.h"
#include "audio/voice_engine.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::audio {

inline constexpr std::string_view kVoiceClipPrefix = kVoiceClipFilePrefix;
// The largest clip taken: far beyond what a 55 s transcription can hold in
// AAC, so only a broken or hostile sender meets it.
inline constexpr std::size_t kMaxVoiceClipBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxVoiceClipBase64Chars = 4 * ((kMaxVoiceClipBytes + 2) / 3);

struct VoiceClipRequest {
    std::uint32_t clip_id = 0;
    std::string data;
    std::string model_dir;
    std::optional<std::uint64_t> gatt_ms;
    // The size the phone announced in "voice_clip_sent"; when given the
    // clip must have exactly this many bytes.
    std::optional<std::uint64_t> byte_count;
};

// The short transcription the clip is handed to (the resident voice engine
// in the application).
using ClipTranscriber = std::function<std::expected<ShortTranscriptResult, std::string>(
    const std::filesystem::path& wav, const std::string& model_dir, VoiceDuration frame_timeout, VoiceDuration total_timeout)>;

struct VoiceClipWorld {
    std::filesystem::path temp_folder;
    ClipTranscriber transcribe;
    app::EventSink& events;
    ConversionLimits conversion{};
};

struct VoiceClipTiming {
    std::optional<std::uint64_t> gatt_ms, load_ms, wav_ms, infer_ms;
    std::string engine;
    std::uint64_t b64_ms = 0, decode_ms = 0, sidecar_ms = 0, total_ms = 0;
};

// "[voice_timing] clip=… total=… ms", the line logged once per clip.
std::string voice_timing_line(std::uint32_t clip_id, const VoiceClipTiming& timing);

// The transcript, or the failure text.
std::expected<std::string, std::string> process_voice_clip(const VoiceClipRequest& request, const VoiceClipWorld& world);

// process_voice_clip
void register_voice_clip_commands(commands::CommandTable& table);

} // namespace corvane::audio
