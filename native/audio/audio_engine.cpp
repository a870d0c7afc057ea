/*
 * Runs one engine process from spawn to exit and matches its output lines to requests. launch()
 * spawns the executable, drains its error output, reads the hello, and only then hands the input
 * pipe to a writer fed by a queue; start() is the same with fewer options. call() queues a line
 * through send() and then reads standard output in read_request_end() until a reply of a fitting
 * kind comes. shutdown() and kill() both drop the queue first, so any later send() fails.
 */
#include "audio/audio_engine.h"

#include <cstdio>

#include "audio/engine_stderr.h"

namespace corvane::audio {

namespace {

constexpr std::string_view kEngineName = "corvane-audio";

} // namespace

std::expected<AudioResponse, ReplyFailure> read_request_end(sidecar::LineReader& lines, AudioRequest::Kind request,
                                                            std::chrono::milliseconds silence_limit,
                                                            const ReplyObserver& observer)
{
    // The deadline is set anew for each line, so the limit bounds silence and not the whole
    // request. With a limit of 30 s, a transcription that reports progress every 20 s can run for
    // hours. Blank, bad and unrelated lines renew it too.
    while (true) {
        auto next = lines.next(std::chrono::steady_clock::now() + silence_limit);
        if (next.status == sidecar::LineReader::Status::TimedOut)
            return std::unexpected(ReplyFailure{ReplyFailure::Kind::TimedOut, {}});
        if (next.status == sidecar::LineReader::Status::End)
            return std::unexpected(ReplyFailure{ReplyFailure::Kind::Ended, {}});
        // A blank line says nothing; it is no reply and no fault.
        if (next.line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto reply = parse_audio_response(next.line);
        if (!reply) {
            if (observer.on_bad_line) observer.on_bad_line(reply.error());
            continue;
        }
        if (reply_ends_request(request, reply->kind)) {
            if (reply->kind == AudioResponse::Kind::Error)
                return std::unexpected(ReplyFailure{ReplyFailure::Kind::EngineError, std::move(reply->message)});
            return std::move(*reply);
        }
        // Progress counts as such only while a transcription waits; for other requests it goes to
        // on_other. The second test of the flag keeps a progress reply without an on_progress
        // handler from landing in on_other.
        const bool progress = request == AudioRequest::Kind::Transcribe && reply->kind == AudioResponse::Kind::Progress;
        if (progress && observer.on_progress) observer.on_progress(*reply);
        else if (!progress && observer.on_other) observer.on_other(*reply);
    }
}

std::expected<AudioEngine, std::string> AudioEngine::start(std::optional<std::filesystem::path> executable,
                                                           AudioEngineLimits limits)
{
    AudioEngineLaunch options;
    options.executable = std::move(executable);
    options.limits = limits;
    auto engine = launch(options);
    if (!engine) return std::unexpected(std::move(engine.error().message));
    return std::move(*engine);
}

std::expected<AudioEngine, LaunchFailure> AudioEngine::launch(const AudioEngineLaunch& options)
{
    using Kind = LaunchFailure::Kind;
    auto executable = options.executable;
    if (!executable) {
        auto found = sidecar::resolve_sidecar_binary(sidecar::SidecarRole::Audio);
        if (!found) return std::unexpected(LaunchFailure{Kind::NotStarted, found.error()});
        executable = *found;
    }
    auto spawned = sidecar::spawn_sidecar_process(*executable, kEngineName);
    if (!spawned) return std::unexpected(LaunchFailure{Kind::NotStarted, spawned.error()});
    // Held by pointer so that a moved-from engine has a null spawned_, which the destructor tests
    // before it kills.
    auto process = std::make_unique<sidecar::SpawnedSidecar>(std::move(*spawned));

    // Its error output is drained from the start, so that a chatty engine
    // never blocks on a full pipe.
    auto tail = std::make_shared<sidecar::StderrTail>();
    if (options.log_stderr) drain_audio_engine_stderr(std::move(process->stderr_fd));
    else sidecar::start_stderr_logger(std::move(process->stderr_fd), tail);

    // From here on every failure path kills the child and then waits for it, so no running process
    // or zombie is left behind.
    if (options.on_spawned && !options.on_spawned(process->child)) {
        process->child->kill();
        process->child->wait();
        return std::unexpected(LaunchFailure{Kind::Refused, {}});
    }
    auto hello = sidecar::read_sidecar_hello(process->stdout_lines, kEngineName, kAudioProtocolVersion,
                                             options.limits.hello_deadline);
    if (!hello) {
        // This comes before the kill, because afterwards the child's end would be our own doing
        // and say nothing about why the hello failed.
        auto error = sidecar::wait_sidecar_exit(*process->child, hello.error());
        process->child->kill();
        process->child->wait();
        return std::unexpected(LaunchFailure{Kind::Handshake, sidecar::fmt_handshake_error(kEngineName, error)});
    }
    auto [requests, queue] = sidecar::make_channel<std::string>();
    sidecar::start_stdin_writer(std::move(process->stdin_fd), std::move(queue), [] {});
    return AudioEngine(std::move(process), std::move(requests), std::move(tail), options.limits);
}

AudioEngine::~AudioEngine()
{
    // An engine nobody stopped is not left running.
    if (spawned_) kill();
}

// Success means the line was queued, not that the engine has read it. A request that cannot be
// encoded is refused before anything reaches the queue.
std::expected<void, std::string> AudioEngine::send(const AudioRequest& request)
{
    auto line = encode_audio_request(request);
    if (!line) return std::unexpected(line.error());
    if (!requests_ || !requests_->send(*line + "\n"))
        return std::unexpected(std::string("The audio engine has stopped. Try again."));
    return {};
}

// Replies carry no request id and are matched by kind alone, so calls must not overlap on one
// engine.
std::expected<AudioResponse, ReplyFailure> AudioEngine::call(const AudioRequest& request,
                                                             std::chrono::milliseconds silence_limit,
                                                             const ReplyObserver& observer)
{
    if (auto sent = send(request); !sent)
        return std::unexpected(ReplyFailure{ReplyFailure::Kind::Ended, sent.error()});
    return read_request_end(spawned_->stdout_lines, request.kind, silence_limit, observer);
}

AudioEngine::Stopped AudioEngine::shutdown()
{
    (void)send(AudioRequest::shutdown());
    // The engine reads the end of its input once the writer has written
    // everything queued.
    requests_.reset();
    // A failed send above is ignored, since the closed input and this bounded wait, with a kill
    // behind it, end the engine either way.
    if (spawned_->child->wait_for(limits_.shutdown_grace)) return Stopped::Exited;
    spawned_->child->kill();
    spawned_->child->wait();
    return Stopped::Killed;
}

void AudioEngine::kill()
{
    requests_.reset();
    spawned_->child->kill();
    spawned_->child->wait();
}

} // namespace corvane::audio
