#pragma once
// The resident voice engine used for dictation and voice clips: one
// corvane-audio process kept running with its short-clip model loaded.
// Registered with no process and nothing pending; the engine is started on
// first need.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sidecar/channel.h"
#include "sidecar/engine_process.h"

namespace corvane::audio {

// Starts one new engine process: the child with its three pipes, greeted
// (its hello read), or the reason it could not be started. Another starter
// can be installed in place of the one that runs corvane-audio.
class VoiceEngineStarter {
public:
    virtual ~VoiceEngineStarter() = default;
    virtual std::expected<sidecar::SpawnedSidecar, std::string> spawn_engine() = 0;
};

// The starter installed at start-up: corvane-audio beside our executable
// (or the one given), greeted with protocol version 3 within 5 s.
std::shared_ptr<VoiceEngineStarter> make_process_voice_engine_starter(
    std::optional<std::filesystem::path> executable = std::nullopt);

struct VoiceSidecarState {
    VoiceSidecarState() : starter(make_process_voice_engine_starter()) {}
    explicit VoiceSidecarState(std::shared_ptr<VoiceEngineStarter> chosen) : starter(std::move(chosen)) {}

    // Present exactly while an engine is taken to be running: request lines
    // sent here are written to the engine's standard input by its writer.
    std::mutex stdin_lock;
    std::optional<sidecar::Sender<std::string>> stdin_slot;

    // The response fence: its holder owns the engine's request-and-reply
    // cycle and alone reads `reply_slot`, the engine's output lines. Held
    // across the wait for a reply; a waiter gives up at its own deadline.
    std::timed_mutex fence;
    std::optional<sidecar::Receiver<std::string>> reply_slot;

    std::mutex child_lock;
    std::shared_ptr<sidecar::ChildProcess> child_slot;

    std::shared_ptr<VoiceEngineStarter> starter;

    // Set by the exit clean-up: from then on no engine is started.
    std::atomic<bool> closing{false};
};

} // namespace corvane::audio
