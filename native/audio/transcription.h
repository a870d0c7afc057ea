#pragma once
// Long-form transcription of an interview recording: one audio engine process
// per recording, started, greeted, given one "transcribe" request, its
// progress and transcript relayed to the windows as events, then shut down
// (or killed by a cancel).
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "audio/audio_engine.h"
#include "audio/audio_protocol.h"
#include "audio/audio_sidecar_state.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::audio {

inline constexpr std::string_view kProgressEvent = "audio-sidecar://progress";
inline constexpr std::string_view kCompleteEvent = "audio-sidecar://complete";
inline constexpr std::string_view kErrorEvent = "audio-sidecar://error";

struct TranscriptionRequest {
    std::string audio_path;
    std::string model_dir;
    std::optional<std::string> sortformer_path;
};

struct TranscriptionSetup {
    std::optional<std::filesystem::path> executable; // corvane-audio beside ours when none
    AudioEngineLimits limits;
};

// The speaker-separation model's file inside a speech-model folder.
std::filesystem::path sortformer_model_file(const std::filesystem::path& model_folder);

// Refuses a recording outside the interviews folder, a model folder that is
// not this process's own and a speaker-separation path that is not that
// folder's model file.
std::expected<void, std::string> check_transcription_paths(const TranscriptionRequest& request);

// Puts the process into the state when it is empty; false (the state
// unchanged) when another transcription holds one.
bool install_transcription_child(AudioSidecarState& state, std::shared_ptr<sidecar::ChildProcess> child);

// The payload of the complete event: the transcript re-written field for field.
nlohmann::json transcription_complete_payload(const AudioResponse& transcript);
void emit_transcription_complete(app::EventSink& events, const AudioResponse& transcript);
void emit_transcription_error(app::EventSink& events, const std::string& message);

// Runs one transcription to its end; the transcript reaches the windows
// through the complete event. Fails with the reason, or "cancelled".
std::expected<void, std::string> transcribe_audio(AudioSidecarState& state, app::EventSink& events,
                                                  const TranscriptionRequest& request, const TranscriptionSetup& setup = {});

// Kills the running transcription's engine, if any. Never fails.
void cancel_transcription(AudioSidecarState& state);

// convert_interview_audio, transcribe_audio, cancel_transcription
void register_transcription_commands(commands::CommandTable& table);

} // namespace corvane::audio
