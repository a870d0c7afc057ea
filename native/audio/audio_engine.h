#pragma once
// A running audio engine: started beside our executable and greeted, fed one
// request at a time, its replies read until the one that ends the request,
// and stopped with a bounded wait.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_protocol.h"
#include "sidecar/channel.h"
#include "sidecar/engine_process.h"
#include "sidecar/engine_streams.h"

namespace corvane::audio {

// Why no reply ended a request.
struct ReplyFailure {
    enum class Kind {
        EngineError, // the engine answered "error": `message` is its text, as given
        Ended,       // its output ended first (it crashed or exited)
        TimedOut,    // it stayed silent longer than the limit
    };
    Kind kind = Kind::Ended;
    std::string message;
};

// What a reading loop is told about the lines that do not end its request.
struct ReplyObserver {
    std::function<void(const AudioResponse&)> on_progress; // "progress" while a "transcribe" waits
    std::function<void(const AudioResponse&)> on_other;    // any other reply that ends nothing
    std::function<void(const std::string&)> on_bad_line;   // the reader's text for a line it refused
};

// Reads replies until one ends a request of kind `request`, at most
// `silence_limit` between two lines. Lines that break the reading rules and
// replies that end nothing are passed to the observer and skipped.
std::expected<AudioResponse, ReplyFailure> read_request_end(sidecar::LineReader& lines, AudioRequest::Kind request,
                                                            std::chrono::milliseconds silence_limit,
                                                            const ReplyObserver& observer = {});

struct AudioEngineLimits {
    std::chrono::milliseconds hello_deadline{5'000};
    // How long a stopped engine is given to exit by itself before it is killed.
    std::chrono::milliseconds shutdown_grace{10'000};
};

// How an engine is started when its caller needs more than start() gives.
struct AudioEngineLaunch {
    std::optional<std::filesystem::path> executable; // corvane-audio beside ours when none
    AudioEngineLimits limits;
    // The engine's error output goes through the standard-error drain into
    // the log (tagged lines only) instead of into the short tail.
    bool log_stderr = false;
    // Offered the engine's process right after the spawn, before its hello is
    // read; when it answers false the engine is killed, waited for, and the
    // launch is refused.
    std::function<bool(const std::shared_ptr<sidecar::ChildProcess>&)> on_spawned;
};

struct LaunchFailure {
    enum class Kind {
        NotStarted, // not found or not spawned: `message` says why
        Refused,    // on_spawned said no
        Handshake,  // no proper hello: `message` is the handshake's text
    };
    Kind kind = Kind::NotStarted;
    std::string message;
};

class AudioEngine {
public:
    static std::expected<AudioEngine, LaunchFailure> launch(const AudioEngineLaunch& options);

    // Starts the executable (corvane-audio beside ours unless given) and
    // reads its hello, which must name protocol version 3.
    static std::expected<AudioEngine, std::string> start(std::optional<std::filesystem::path> executable = std::nullopt,
                                                         AudioEngineLimits limits = {});

    AudioEngine(AudioEngine&&) noexcept = default;
    AudioEngine& operator=(AudioEngine&&) noexcept = default;
    ~AudioEngine();

    // Writes the request's line: the object and its line feed in one write.
    std::expected<void, std::string> send(const AudioRequest& request);

    // Sends the request and reads until its end.
    std::expected<AudioResponse, ReplyFailure> call(const AudioRequest& request, std::chrono::milliseconds silence_limit,
                                                    const ReplyObserver& observer = {});

    enum class Stopped { Exited, Killed };
    // Sends "shutdown", closes the engine's input and waits for it to exit,
    // killing it once the grace is over.
    Stopped shutdown();
    // Ends the engine at once.
    void kill();

    pid_t pid() const { return spawned_->child->pid(); }
    // The wait status once the engine has ended.
    std::optional<int> exit_status() { return spawned_->child->try_wait(); }
    // Waits at most `limit` for the engine to end; its wait status.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) { return spawned_->child->wait_for(limit); }
    // The last lines of the engine's error output (never logged: they may
    // name the files it was given).
    std::vector<std::string> stderr_tail() const { return tail_->copy(); }

private:
    AudioEngine(std::unique_ptr<sidecar::SpawnedSidecar> spawned, sidecar::Sender<std::string> requests,
                std::shared_ptr<sidecar::StderrTail> tail, AudioEngineLimits limits)
        : spawned_(std::move(spawned)), requests_(std::move(requests)), tail_(std::move(tail)), limits_(limits) {}

    std::unique_ptr<sidecar::SpawnedSidecar> spawned_;
    // The standard-input writer's queue; dropping it closes the engine's input.
    std::optional<sidecar::Sender<std::string>> requests_;
    std::shared_ptr<sidecar::StderrTail> tail_;
    AudioEngineLimits limits_;
};

} // namespace corvane::audio
