#pragma once
// Short transcriptions on the resident voice engine (dictation, voice clips).
//
//   auto text = audio::transcribe_short_with_respawn(state, wav, model_dir, 30s, 55s);
//
// The engine is started and its model preloaded on first need; an engine
// that died, hangs or lost its pipes is stopped and a fresh one started, at
// most three attempts per call. Requests are served one at a time behind the
// state's response fence. Every failure is a text for the caller.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/voice_sidecar_state.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::audio {

using VoiceClock = std::chrono::steady_clock;
// Limits may be fractional seconds (dictation's grow with the recording).
using VoiceDuration = std::chrono::duration<double>;

struct ShortTranscriptResult {
    std::optional<std::uint64_t> model_load_ms; // the preload's load time when this call preloaded and the reply had none
    std::optional<std::uint64_t> wav_load_ms;
    std::optional<std::uint64_t> infer_ms;
    std::string text; // trimmed, never blank
    std::string engine;
    double duration_sec = 0;
};

// The failure text of a transcript that holds nothing: dictation answers it
// with "no speech".
inline constexpr std::string_view kBlankAudioText = "Blank audio — nothing to transcribe";

// Makes sure an engine runs and has answered "preload" for `model_dir`; its
// load_time_ms. Takes and releases the response fence itself.
std::expected<std::uint64_t, std::string> ensure_voice_engine_preloaded(VoiceSidecarState& state,
                                                                        const std::string& model_dir,
                                                                        VoiceClock::time_point deadline);

// Empties the reply slot, the stdin slot and the child slot, killing and
// reaping the child. The caller holds the response fence and passes the slot
// it guards.
std::expected<void, std::string> stop_voice_engine(VoiceSidecarState& state,
                                                   std::optional<sidecar::Receiver<std::string>>& reply_slot);

// The three steps of ending an engine's process whose failures are told:
// the signal, the question whether it has exited, and the reaping. Each
// failure is the system's error number (0: done).
class EngineChildOps {
public:
    virtual ~EngineChildOps() = default;
    virtual bool reaped(sidecar::ChildProcess& child) = 0;
    virtual int kill(sidecar::ChildProcess& child) = 0;
    virtual std::expected<bool, int> exited(sidecar::ChildProcess& child) = 0;
    virtual int reap(sidecar::ChildProcess& child) = 0;
};
// Through the system's kill and waitpid.
EngineChildOps& system_engine_child_ops();

// Ends `child` (killed unless it is reaped already, then reaped). On a
// failure the handle stays in `child` for the next stop to try again, and
// the failure is "failed to terminate voice sidecar: {}" (the signal failed
// and the child still runs), "…; failed to inspect child: {}" (it could not
// be asked either) or "failed to reap voice sidecar: {}".
std::expected<void, std::string> stop_engine_child(std::shared_ptr<sidecar::ChildProcess>& child, EngineChildOps& ops);

// One short clip: starts, preloads and restarts the engine as needed.
std::expected<ShortTranscriptResult, std::string> transcribe_short_with_respawn(VoiceSidecarState& state,
                                                                                const std::filesystem::path& audio_path,
                                                                                const std::string& model_dir,
                                                                                VoiceDuration frame_timeout,
                                                                                VoiceDuration total_timeout);

// The exit clean-up: no engine is started from now on; a running one is
// asked to shut down, its input closed, and killed when it has not exited
// within `grace`.
void shutdown_voice_engine(VoiceSidecarState& state, std::chrono::milliseconds grace = std::chrono::seconds(10));

// `text` with Unicode white space removed at both ends.
std::string trim_unicode_space(std::string_view text);
// An empty transcript, or one lone bracketed marker such as "[BLANK_AUDIO]".
bool transcript_is_blank(std::string_view trimmed);

// preload_voice_model
void register_voice_engine_commands(commands::CommandTable& table);

} // namespace corvane::audio
