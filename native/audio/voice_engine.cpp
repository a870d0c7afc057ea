/*
 * Keeps one voice engine process resident and exchanges request and reply lines with it.
 * VoiceSidecarState holds the sender to its input, the receiver of its output and the child
 * process. The fence is held from sending a request to reading its reply, so callers cannot take
 * each other's answers; it also guards the receiver, while sender and child have short locks of
 * their own. A missing sender means there is no engine, and the next call starts one. After a
 * timeout or a closed channel the engine is stopped, so no late reply can be taken for the answer
 * to a later request.
 */
#include "audio/voice_engine.h"

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_protocol.h"
#include "audio/engine_stderr.h"
#include "sidecar/engine_streams.h"

namespace corvane::audio {

namespace {

using namespace std::chrono_literals;
using sidecar::Receiver;
using sidecar::RecvStatus;
using sidecar::SpawnedSidecar;
using ReplySlot = std::optional<Receiver<std::string>>;

constexpr std::string_view kVoiceEngineName = "corvane-audio";
constexpr std::string_view kModelSize = "small.en";
constexpr auto kHelloDeadline = 5s;
constexpr auto kPreloadReplyWait = 45s;
// Counts the first try, so there are at most two repeats.
constexpr int kMostAttempts = 3;

// Produces an engine that has already said hello; a process that was spawned but did not greet us
// is never handed out.
class ProcessVoiceEngineStarter final : public VoiceEngineStarter {
public:
    explicit ProcessVoiceEngineStarter(std::optional<std::filesystem::path> executable) : executable_(std::move(executable)) {}

    std::expected<SpawnedSidecar, std::string> spawn_engine() override
    {
        // An executable given to the constructor wins over the usual lookup.
        auto path = executable_ ? std::expected<std::filesystem::path, std::string>(*executable_)
                                : sidecar::resolve_sidecar_binary(sidecar::SidecarRole::Audio);
        if (!path) return std::unexpected(path.error());
        auto spawned = sidecar::spawn_sidecar_process(*path, kVoiceEngineName);
        if (!spawned) return std::unexpected(spawned.error());
        auto hello = sidecar::read_sidecar_hello(spawned->stdout_lines, kVoiceEngineName, kAudioProtocolVersion,
                                                 kHelloDeadline);
        if (!hello) {
            // Asked before the kill: afterwards the exit would be the result of our own signal and
            // say nothing about the engine.
            auto error = sidecar::wait_sidecar_exit(*spawned->child, hello.error());
            spawned->child->kill();
            // Reaps the process, which would otherwise stay behind as a zombie.
            spawned->child->wait();
            return std::unexpected(sidecar::fmt_handshake_error(kVoiceEngineName, error));
        }
        return std::move(*spawned);
    }

private:
    std::optional<std::filesystem::path> executable_;
};

VoiceClock::duration clock_span(VoiceDuration span)
{
    return std::chrono::duration_cast<VoiceClock::duration>(span);
}

// For messages only: 30 gives 30, 2.9 gives 2. Zero and negative spans give 0, as a negative value
// must not be cast to an unsigned one.
std::uint64_t whole_seconds(VoiceDuration span)
{
    return span.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(span.count()));
}

// Looks at the sender alone. An engine that died by itself still counts as present until a send
// fails or its output closes.
bool engine_present(VoiceSidecarState& state)
{
    std::lock_guard guard(state.stdin_lock);
    return state.stdin_slot.has_value();
}

// False when there is no sender or its writer has ended.
bool send_line(VoiceSidecarState& state, const std::string& line)
{
    std::lock_guard guard(state.stdin_lock);
    // The engine reads line by line, so the newline completes the request.
    return state.stdin_slot && state.stdin_slot->send(line + "\n");
}

// Runs the starter on a thread of its own so that the caller can stop
// waiting at its deadline; an engine that comes up after the caller gave up
// is ended at once.
std::optional<std::expected<SpawnedSidecar, std::string>> start_until(std::shared_ptr<VoiceEngineStarter> starter,
                                                                      VoiceClock::time_point deadline)
{
    // Shared by the caller and the starting thread, either of which may finish first; the shared
    // pointer keeps it alive for the other. Under its lock exactly one side ends up with the
    // engine: the caller through `result`, or the thread when `abandoned` is set.
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        std::optional<std::expected<SpawnedSidecar, std::string>> result;
        bool abandoned = false;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, starter = std::move(starter)] {
        // Runs without the lock. Were it held here, the caller could not wake at its deadline,
        // because the wait must take the lock again before it returns.
        auto started = starter->spawn_engine();
        std::lock_guard guard(pending->lock);
        if (pending->abandoned) {
            if (started) {
                started->child->kill();
                started->child->wait();
            }
            return;
        }
        pending->result.emplace(std::move(started));
        pending->done.notify_all();
    }).detach();
    std::unique_lock guard(pending->lock);
    // The condition is tested under the lock, so a result that is already there is taken even when
    // the deadline has passed. An empty return means the time ran out; a starter's own failure
    // comes back inside the result.
    if (!pending->done.wait_until(guard, deadline, [&] { return pending->result.has_value(); })) {
        pending->abandoned = true;
        return std::nullopt;
    }
    return std::move(pending->result);
}

// Forwards the engine's output lines into the output-line channel until the
// output ends, a read fails, or nobody reads the channel any more.
void start_voice_stdout_reader(sidecar::LineReader lines, sidecar::Sender<std::string> out)
{
    std::thread([lines = std::move(lines), out = std::move(out)]() mutable {
        while (true) {
            auto next = lines.next();
            // Returning destroys `out`, which closes the channel; that is how a waiting request
            // learns that the engine's output has ended.
            if (next.status != sidecar::LineReader::Status::Line) return;
            if (!out.send(std::move(next.line))) return;
        }
    }).detach();
}

// Wires a started engine into the state: its three tasks, then the slots.
void install_engine(VoiceSidecarState& state, SpawnedSidecar engine)
{
    // The engine's stderr must be read all the time, or a full pipe would block the engine in the
    // middle of a request.
    drain_audio_engine_stderr(std::move(engine.stderr_fd));
    auto [requests, request_queue] = sidecar::make_channel<std::string>();
    sidecar::start_stdin_writer(std::move(engine.stdin_fd), std::move(request_queue), [] {});
    auto [output, output_lines] = sidecar::make_channel<std::string>();
    start_voice_stdout_reader(std::move(engine.stdout_lines), std::move(output));
    {
        std::lock_guard guard(state.child_lock);
        state.child_slot = std::move(engine.child);
    }
    // Takes no lock of its own: the caller holds the fence, which guards the receiver.
    state.reply_slot.emplace(std::move(output_lines));
    std::lock_guard guard(state.stdin_lock);
    // Filled last, because engine_present looks only at this slot: whoever sees the sender finds
    // the child and the receiver in place.
    state.stdin_slot.emplace(std::move(requests));
}

// The fence, waiting for it no later than `deadline`; a free fence is taken
// even when the deadline has passed.
bool take_fence(std::unique_lock<std::timed_mutex>& fence, VoiceClock::time_point deadline)
{
    return fence.try_lock() || fence.try_lock_until(deadline);
}

std::string with_stop_error(std::string_view text, const std::expected<void, std::string>& stopped)
{
    return stopped ? std::string(text) : fmt::format("{}; {}", text, stopped.error());
}

// Steps 2 to 9 of start-and-preload; the caller holds the fence.
std::expected<std::uint64_t, std::string> preload_holding_fence(VoiceSidecarState& state, const std::string& model_dir,
                                                                VoiceClock::time_point deadline)
{
    if (!engine_present(state)) {
        // Clears what an earlier engine left, such as a child put back after a failed stop. If
        // that fails again no new engine is started, so two never run side by side.
        if (auto stopped = stop_voice_engine(state, state.reply_slot); !stopped) return std::unexpected(stopped.error());
        // Tested after the fence was won, since shutdown may have begun during the wait for it.
        if (state.closing.load())
            return std::unexpected(std::string("Corvane is closing, so the voice engine was not started."));
        auto started = start_until(state.starter, deadline);
        if (!started) return std::unexpected(std::string("Voice sidecar invocation timed out while starting the sidecar"));
        if (!*started) return std::unexpected(std::move(started->error()));
        install_engine(state, std::move(**started));
    }

    // Sent to a running engine as well, so a preload always ends with the engine's own word that
    // the model is ready.
    auto line = encode_audio_request(AudioRequest::preload(model_dir, std::string(kModelSize)));
    if (!line) return std::unexpected(fmt::format("serialize preload request: {}", line.error()));
    // shutdown_voice_engine does not take the fence, so the sender can vanish even after the check
    // or start above.
    if (!engine_present(state)) return std::unexpected(std::string("Voice sidecar stdin not available"));
    if (!send_line(state, *line)) return std::unexpected(std::string("Send error: channel closed"));
    if (!state.reply_slot) return std::unexpected(std::string("Voice sidecar response channel not available"));

    // Fixed once before the loop, so lines that are not the answer do not extend it. With a
    // deadline 55 s away and 20 s spent on starting, 35 s remain and the deadline wins; with 5 s
    // spent, the 45 s limit wins.
    const auto limit = std::min(VoiceClock::now() + kPreloadReplyWait, deadline);
    while (true) {
        auto next = state.reply_slot->recv_until(limit);
        if (next.status == RecvStatus::Closed) {
            auto stopped = stop_voice_engine(state, state.reply_slot);
            return std::unexpected(stopped ? std::string("Voice sidecar closed unexpectedly")
                                           : with_stop_error("Voice sidecar closed unexpectedly", stopped));
        }
        if (next.status == RecvStatus::TimedOut) {
            // The engine is stopped, not just left: its late reply would otherwise wait in the
            // channel for the next request.
            auto stopped = stop_voice_engine(state, state.reply_slot);
            return std::unexpected(stopped ? std::string("Voice model preload timed out — sidecar may be hung")
                                           : with_stop_error("Voice model preload timed out", stopped));
        }
        auto reply = parse_audio_response(*next.item);
        // Lines that cannot be parsed and replies of other kinds are passed over; the limit still
        // ends the loop.
        if (!reply) continue;
        if (reply->kind == AudioResponse::Kind::PreloadReady) return reply->load_time_ms;
        // The engine stays up: it has answered, so the next request starts with the channel in
        // step.
        if (reply->kind == AudioResponse::Kind::Error) return std::unexpected("Preload failed: " + reply->message);
    }
}

void retry_notice(const std::string& line)
{
    std::fprintf(stderr, "[voice_clip] %s\n", line.c_str());
}

// Unicode code points with the White_Space property.
bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence of `length` bytes at `at`.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1) return byte(0);
    // Keeps the payload bits of the lead byte, then adds six bits for each following byte. For E3
    // 80 80 the mask is 0x7F >> 3 = 0x0F, which leaves 3; two shifts by six give 0x3000, the
    // ideographic space.
    char32_t c = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

// Read from the high bits of the lead byte. Whatever is not a lead of one, two or three bytes
// counts as four, which is right only for valid UTF-8.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// The child's own bookkeeping answers whether it was reaped; the signal and
// the waits go to the system so that their failures can be told.
class SystemEngineChildOps final : public EngineChildOps {
public:
    bool reaped(sidecar::ChildProcess& child) override { return child.try_wait().has_value(); }
    // Returns 0 or the errno value, read at once before another call can change it.
    int kill(sidecar::ChildProcess& child) override { return ::kill(child.pid(), SIGKILL) == 0 ? 0 : errno; }
    std::expected<bool, int> exited(sidecar::ChildProcess& child) override
    {
        int status = 0;
        // WNOHANG makes this a look and not a wait: 0 means still running, which gives false. When
        // it returns the pid, the process has been reaped by this very call.
        const pid_t got = ::waitpid(child.pid(), &status, WNOHANG);
        if (got < 0) return std::unexpected(errno);
        return got == child.pid();
    }
    int reap(sidecar::ChildProcess& child) override
    {
        // The child remembers its status once reaped; the wait itself is
        // the system's, so that a failure is seen.
        int status = 0;
        while (::waitpid(child.pid(), &status, 0) < 0) {
            // A signal to this process can interrupt the wait; that says nothing about the child,
            // so the wait is repeated.
            if (errno == EINTR) continue;
            return errno;
        }
        return 0;
    }
};

} // namespace

EngineChildOps& system_engine_child_ops()
{
    // One object without state serves all callers, and the reference stays valid until the program
    // ends.
    static SystemEngineChildOps ops;
    return ops;
}

std::shared_ptr<VoiceEngineStarter> make_process_voice_engine_starter(std::optional<std::filesystem::path> executable)
{
    return std::make_shared<ProcessVoiceEngineStarter>(std::move(executable));
}

std::string trim_unicode_space(std::string_view text)
{
    // The engine's lines are valid UTF-8 (the line reader refuses others).
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Cut to the bytes that are left, so a sequence at the very end is not read past the text.
        const std::size_t length = std::min(sequence_length(text[begin]), text.size() - begin);
        if (!is_unicode_space(code_point(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte. For a trailing C2 A0 it
        // moves from A0 to C2, decodes 0xA0, a no-break space, and drops both bytes. It never goes
        // below `begin`, so text made of spaces alone ends up empty.
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        if (!is_unicode_space(code_point(text, lead, end - lead))) break;
        end = lead;
    }
    return std::string(text.substr(begin, end - begin));
}

// Blank means empty or a single bracketed mark. "[BLANK_AUDIO]" and "[]" are blank; "[a] b [c]" is
// not, because a closing bracket stands inside the outer pair. Expects text that is already
// trimmed.
bool transcript_is_blank(std::string_view trimmed)
{
    if (trimmed.empty()) return true;
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']' &&
           trimmed.substr(1, trimmed.size() - 2).find(']') == std::string_view::npos;
}

// The pointer is reset only once the process is known to be gone. On an error it stays set, so the
// caller can keep the child and try again later. No child at all counts as stopped.
std::expected<void, std::string> stop_engine_child(std::shared_ptr<sidecar::ChildProcess>& child, EngineChildOps& ops)
{
    if (!child || ops.reaped(*child)) {
        child.reset();
        return {};
    }
    if (const int failed = ops.kill(*child); failed != 0) {
        // A failed kill may just mean that the process ended in the meantime, so it is looked at
        // before this becomes an error.
        auto gone = ops.exited(*child);
        if (!gone)
            return std::unexpected(fmt::format("failed to terminate voice sidecar: {}; failed to inspect child: {}",
                                               std::strerror(failed), std::strerror(gone.error())));
        if (!*gone) return std::unexpected(fmt::format("failed to terminate voice sidecar: {}", std::strerror(failed)));
        child.reset();
        return {};
    }
    // A killed process remains a zombie until it is waited for, so the stop is complete only after
    // this.
    if (const int failed = ops.reap(*child); failed != 0)
        return std::unexpected(fmt::format("failed to reap voice sidecar: {}", std::strerror(failed)));
    child.reset();
    return {};
}

// Callers hold the fence, since the receiver is dropped here. Dropping it makes the output
// reader's next send fail, and dropping the sender lets the input writer end.
std::expected<void, std::string> stop_voice_engine(VoiceSidecarState& state, ReplySlot& reply_slot)
{
    reply_slot.reset();
    {
        std::lock_guard guard(state.stdin_lock);
        state.stdin_slot.reset();
    }
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        std::lock_guard guard(state.child_lock);
        // Moved out under the lock and stopped outside it, so nobody has to wait for the lock
        // while the process is being reaped.
        child = std::move(state.child_slot);
    }
    auto stopped = stop_engine_child(child, system_engine_child_ops());
    if (!stopped && child) {
        // Back in the slot, so that the next start tries to stop it again.
        std::lock_guard guard(state.child_lock);
        // Only into an empty slot, so a child stored there meanwhile is not overwritten.
        if (!state.child_slot) state.child_slot = std::move(child);
    }
    return stopped;
}

std::expected<std::uint64_t, std::string> ensure_voice_engine_preloaded(VoiceSidecarState& state,
                                                                        const std::string& model_dir,
                                                                        VoiceClock::time_point deadline)
{
    // Declared here so that the fence stays held until the preload has returned, including its
    // failures.
    std::unique_lock fence(state.fence, std::defer_lock);
    if (!take_fence(fence, deadline))
        return std::unexpected(std::string("Voice sidecar invocation timed out waiting for the response fence"));
    return preload_holding_fence(state, model_dir, deadline);
}

// Tries up to three times within one deadline. A lost engine or channel leads to a fresh engine
// and another try; a timeout, an error reply and a blank transcript end the call at once.
std::expected<ShortTranscriptResult, std::string> transcribe_short_with_respawn(VoiceSidecarState& state,
                                                                                const std::filesystem::path& audio_path,
                                                                                const std::string& model_dir,
                                                                                VoiceDuration frame_timeout,
                                                                                VoiceDuration total_timeout)
{
    // Set once for the whole call: waiting for the fence, starting an engine and all retries use
    // up the same time.
    const auto deadline = VoiceClock::now() + clock_span(total_timeout);
    int retries = 0;
    std::optional<std::uint64_t> preload_ms;

    while (true) {
        if (!engine_present(state)) {
            auto preloaded = ensure_voice_engine_preloaded(state, model_dir, deadline);
            if (!preloaded) {
                // With three attempts a failed preload is repeated while `retries` is 0 or 1. The
                // count is shared with respawn below, so both kinds of failure draw on the same
                // attempts.
                if (VoiceClock::now() < deadline && retries + 1 <= kMostAttempts - 1) {
                    ++retries;
                    retry_notice(fmt::format("preload failed ({}) — retrying (attempt {})", preloaded.error(), retries));
                    continue;
                }
                return std::unexpected(preloaded.error());
            }
            preload_ms = *preloaded;
        }

        // The preload has released the fence, so another caller may get in between and even stop
        // the engine. The failed send below then leads to a new try.
        std::unique_lock fence(state.fence, std::defer_lock);
        if (!take_fence(fence, deadline))
            return std::unexpected(fmt::format("Voice transcription timed out ({}s) waiting for the response fence",
                                               whole_seconds(total_timeout)));

        auto line = encode_audio_request(
            AudioRequest::transcribe_short(audio_path.string(), model_dir, std::string(kModelSize)));
        if (!line) return std::unexpected(fmt::format("serialize transcribe_short request: {}", line.error()));

        // Each cause of a fresh engine: stop this one, then try again while
        // attempts are left.
        auto respawn = [&](std::string_view stop_failed, std::string_view notice,
                           std::string_view spent) -> std::optional<std::string> {
            // No retry when the stop fails, as the old process may still be running.
            if (auto stopped = stop_voice_engine(state, state.reply_slot); !stopped)
                return fmt::format("{}; {}", stop_failed, stopped.error());
            // Must be released before the next round: ensure_voice_engine_preloaded takes the same
            // fence, which is not recursive, and would wait for it until the deadline.
            fence.unlock();
            // The first and second failure give 1 and 2 and return nothing, meaning try again; the
            // third gives 3 and returns the final text.
            if (++retries < kMostAttempts) {
                retry_notice(fmt::format("{} — respawning (attempt {})", notice, retries));
                return std::nullopt;
            }
            return std::string(spent);
        };

        if (!send_line(state, *line)) {
            if (auto failed = respawn("Voice sidecar send failed", "sidecar send failed", "Voice sidecar not running after retries"))
                return std::unexpected(std::move(*failed));
            continue;
        }
        if (!state.reply_slot) {
            if (auto failed = respawn("Voice sidecar response channel unavailable", "response channel gone",
                                      "Voice sidecar response channel not available after retries"))
                return std::unexpected(std::move(*failed));
            continue;
        }

        std::optional<AudioResponse> transcript;
        bool closed = false;
        while (!transcript && !closed) {
            // Renewed for each line, while the deadline stays fixed. With 30 s and 55 s, a line
            // after 20 s moves the limit to 50 s, still the frame's; a line after 28 s would move
            // it to 58 s, so the deadline wins and the message names 55 s.
            const auto line_limit = VoiceClock::now() + clock_span(frame_timeout);
            const bool frame_first = line_limit < deadline;
            auto next = state.reply_slot->recv_until(std::min(line_limit, deadline));
            if (next.status == RecvStatus::Closed) {
                closed = true;
                break;
            }
            if (next.status == RecvStatus::TimedOut) {
                const auto seconds = whole_seconds(frame_first ? frame_timeout : total_timeout);
                // A timeout is not retried, but the engine goes, so that its late transcript
                // cannot answer the next clip.
                auto stopped = stop_voice_engine(state, state.reply_slot);
                if (!stopped)
                    return std::unexpected(fmt::format("Voice transcription timed out ({}s); {}", seconds, stopped.error()));
                return std::unexpected(fmt::format("Voice transcription timed out ({}s) — sidecar may be hung", seconds));
            }
            auto reply = parse_audio_response(*next.item);
            if (!reply) continue;
            // The engine is alive and has answered, so it is kept and the request is not repeated.
            if (reply->kind == AudioResponse::Kind::Error) return std::unexpected("Transcription failed: " + reply->message);
            if (reply->kind == AudioResponse::Kind::ShortTranscript) transcript = std::move(*reply);
        }
        if (closed) {
            if (auto failed = respawn("Voice sidecar closed unexpectedly", "sidecar closed",
                                      "Voice sidecar closed unexpectedly after retries"))
                return std::unexpected(std::move(*failed));
            continue;
        }

        ShortTranscriptResult result;
        result.text = trim_unicode_space(transcript->text);
        // Silence is reported as a failure with a fixed text, so callers never receive an empty
        // transcript as a result.
        if (transcript_is_blank(result.text)) return std::unexpected(std::string(kBlankAudioText));
        result.model_load_ms = transcript->model_load_ms;
        // When this call loaded the model through a preload, the reply itself may show no load
        // time. A preload of 1800 ms with 0 or nothing in the reply is reported as 1800; a load
        // time other than 0 in the reply is kept.
        if (preload_ms && transcript->model_load_ms.value_or(0) == 0) result.model_load_ms = preload_ms;
        result.wav_load_ms = transcript->wav_load_ms;
        result.infer_ms = transcript->infer_ms;
        result.engine = std::move(transcript->engine);
        result.duration_sec = transcript->duration_sec;
        return result;
    }
}

// Does not take the fence, so a transcription in progress cannot delay closing. For the same
// reason it leaves the receiver alone, which belongs to whoever holds the fence.
void shutdown_voice_engine(VoiceSidecarState& state, std::chrono::milliseconds grace)
{
    // Set first, so that a caller who loses its engine below and comes to start another finds the
    // flag and gives up.
    state.closing.store(true);
    std::optional<sidecar::Sender<std::string>> requests;
    {
        std::lock_guard guard(state.stdin_lock);
        // Taken out under the lock, so later requests find no sender and the shutdown line is the
        // last one sent through it.
        if (state.stdin_slot) requests.emplace(std::move(*state.stdin_slot));
        state.stdin_slot.reset();
    }
    if (requests) {
        if (auto line = encode_audio_request(AudioRequest::shutdown())) (void)requests->send(*line + "\n");
        // Dropping the sender ends the writer once it has written the line,
        // and with it the engine's input.
        requests.reset();
    }
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        std::lock_guard guard(state.child_lock);
        child = std::move(state.child_slot);
    }
    if (!child) return;
    // An engine that leaves within the grace is not killed; one that does not is killed and then
    // reaped.
    if (child->wait_for(grace)) return;
    child->kill();
    child->wait();
}

} // namespace corvane::audio
