#pragma once
// Dictation: a short recording from the page (16 kHz mono 16-bit WAV,
// standard base64) is checked, gated for speech, written to a private
// temporary file and transcribed by the resident voice engine.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/voice_engine.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::audio {

// 305 s of 16 kHz 16-bit audio plus 4 KiB of header room.
inline constexpr std::size_t kMaxDictationWavBytes = 9'764'096;
// The base64 length of the largest WAV: 4 × ⌈9,764,096 / 3⌉.
inline constexpr std::size_t kMaxDictationBase64Chars = 13'018'796;
inline constexpr std::size_t kGateFrameSamples = 480; // 30 ms at 16 kHz
// Σ (s / 32768)² over a frame at or above this is voiced: 480 × 10^−4.5,
// an RMS level of −45 dBFS.
inline constexpr float kVoicedFrameEnergy = 0.015178934f;
inline constexpr std::size_t kMinVoicedFrames = 7; // 7 × 30 ms ≥ 200 ms

// Standard base64 with padding required; anything else is refused with the
// reason (the offending byte and its offset where there is one).
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

struct WavLayout {
    enum class SampleFormat { Int, Float };
    SampleFormat format = SampleFormat::Int;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    std::size_t data_offset = 0; // where the samples begin
    std::uint32_t data_length = 0; // as the "data" chunk declares it
};

// The RIFF/WAVE header: the "fmt " chunk, other chunks skipped up to "data".
std::expected<WavLayout, std::string> read_wav_layout(std::span<const std::uint8_t> bytes);

struct SpeechGate {
    std::size_t frames = 0;        // whole frames
    std::size_t voiced_frames = 0;
    std::size_t first_voiced = 0;  // the first voiced frame's index, when there is one
    bool speech() const { return frames > 0 && voiced_frames * 30 >= 200; }
};
// Little-endian signed 16-bit samples as they lie in the WAV.
SpeechGate gate_speech(std::span<const std::uint8_t> sample_bytes);

// Owns one temporary recording; deletes it when dropped.
class DictationTempFile {
public:
    explicit DictationTempFile(std::filesystem::path path) : path_(std::move(path)) {}
    DictationTempFile(DictationTempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    DictationTempFile& operator=(DictationTempFile&&) = delete;
    ~DictationTempFile();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CheckedRecording {
    DictationTempFile file;
    std::uint64_t speech_onset_ms = 0;
};

// Checks the decoded WAV and, when it holds speech, writes it to a new file
// in `folder`: the file with the speech onset, nothing (no speech), or the
// failure text.
std::expected<std::optional<CheckedRecording>, std::string> check_dictation_recording(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// min(durationMs, 305000) / 1000 × 0.25 + 30 seconds.
VoiceDuration dictation_timeout(std::uint64_t duration_ms);

struct DictationReply {
    std::optional<std::string> text; // nothing: no speech
};

struct DictationRequest {
    std::string data;
    std::string model_dir;
    std::uint64_t duration_ms = 0;
    std::uint64_t start_delay_ms = 0;
    std::uint64_t mic_open_ms = 0;
};

// The command's work, on the calling thread (it blocks): checks, gates,
// writes the temporary file in `temp_folder`, transcribes with `model_dir`
// as the engine's folder, removes the file.
std::expected<DictationReply, std::string> run_dictation(VoiceSidecarState& state, const DictationRequest& request,
                                                         const std::filesystem::path& temp_folder);

// transcribe_dictation
void register_dictation_commands(commands::CommandTable& table);

} // namespace corvane::audio
