#pragma once
// The download of speech models: every requested model that is not ready,
// one file after another, each from the first of its two sources that
// proves to serve the right file, hashed while it streams into the model's
// private staging folder, and installed only once all of its files are
// verified. Progress goes to every window as "audio-model://progress", at
// most every `progress_interval` plus a last event when a file is complete.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "audio/audio_download_state.h"
#include "audio/speech_models.h"
#include "http_client/http_client.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::audio {

inline constexpr std::string_view kAudioModelProgressEvent = "audio-model://progress";
inline constexpr std::string_view kAlreadyDownloadingText = "audio model download already in progress";
inline constexpr std::string_view kCancelledText = "cancelled";
inline constexpr std::string_view kNotDownloadedText =
    "The transcription model could not be downloaded. Retry the download.";
inline constexpr std::string_view kNotVerifiedText =
    "The transcription model download could not be verified. Retry the download.";

struct SpeechDownloadTiming {
    std::chrono::milliseconds probe_limit{std::chrono::seconds(30)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds progress_interval{100};
};

// What a run works on: the speech-model folder (already accepted as ours),
// the catalogue and platform it chooses from, and where its events go.
struct SpeechDownloadRun {
    std::filesystem::path folder;
    const SpeechCatalogue* catalogue = nullptr;
    std::string platform;
    app::EventSink* events = nullptr;
    SpeechDownloadTiming timing{};
};

// Null ids: every model offered on the run's platform.
std::expected<void, std::string> download_audio_models(AudioDownloadState& state, const SpeechDownloadRun& run,
                                                       const std::optional<std::vector<std::string>>& model_ids);

// Sets the running download's cancel flag, when one runs.
void cancel_audio_download(AudioDownloadState& state);

// One file into `staged`: the bytes written, or the failure text.
struct ArtifactFetch {
    const AudioArtifactSpec* artifact = nullptr;
    std::filesystem::path staged;
    const http_client::HttpClient* client = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::uint64_t finished_bytes = 0; // of the artifacts done earlier in this run
    std::uint64_t total_bytes = 0;    // of the whole run
    std::chrono::steady_clock::time_point started;
    app::EventSink* events = nullptr;
    SpeechDownloadTiming timing{};
};
std::expected<std::uint64_t, std::string> fetch_speech_artifact(const ArtifactFetch& fetch);

// check_audio_models, download_audio_models, cancel_audio_download
void register_speech_model_commands(commands::CommandTable& table);

} // namespace corvane::audio
