// The reader of the engine's output: every line becomes a reply; tokens and
// progress also go to the page as events, before the reply is handed on; an
// output that ends while the engine is Running is a crash, and the third
// crash within 60 s trips the breaker into a cooldown.
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "inference/engine_supervisor.h"

namespace corvane::inference {

using Json = nlohmann::json;
namespace {

// The casts matter: std::isspace is undefined for negative values, and bytes of UTF-8 text can be
// negative where char is signed.
std::string trim_copy(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

Json token_payload(const std::string& id, const std::string& text)
{
    Json payload = Json::object();
    payload["request_id"] = id;
    payload["text"] = text;
    return payload;
}

// Swallows whatever the sink throws. These calls run on the reader thread, where an escaping
// exception would end the whole program.
void emit_quietly(app::EventSink& events, std::string_view name, const Json& payload)
{
    try {
        events.emit(name, payload);
    } catch (...) {
        // A token the page misses is still in the reply's text.
    }
}

void handle_crash(SidecarProcessState& s, app::EventSink& events);

// Starts the engine on a thread of its own, because the caller is the dying engine's reader and a
// start waits for the hello and the ping. The shared pointer keeps the state alive; the sink is a
// plain pointer and must outlive the thread.
void auto_restart(std::shared_ptr<SidecarProcessState> s, app::EventSink* events, ModelRuntime runtime)
{
    std::thread([s = std::move(s), events, runtime] {
        auto started = start_engine(*s, *events, runtime);
        if (started) {
            std::fprintf(stderr, "[sidecar] auto-restart succeeded\n");
            return;
        }
        std::fprintf(stderr, "[sidecar] auto-restart failed: %s\n", started.error().c_str());
        // A failed restart is not tried again: the state settles at Stopped until something else
        // starts the engine.
        set_sidecar_state(*s, *events, SidecarRunState::Stopped, "Auto-restart failed: " + started.error(), true);
    }).detach();
}

// Runs on the reader thread of the engine that died. It collects the exit status and error lines,
// reports them, clears the process away, and then either restarts it or begins a cooldown.
void handle_crash(SidecarProcessState& s, app::EventSink& events)
{
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        // The copied pointer keeps the child valid during the wait, even if another thread
        // replaces it in the state meanwhile.
        std::lock_guard guard(s.process_lock);
        child = s.process.child;
    }
    std::string exit_info = "process already cleaned up";
    if (child) {
        // The output closes a moment before the exit lands: wait briefly,
        // outside the lock.
        auto status = child->wait_for(std::chrono::milliseconds(200));
        exit_info = status ? sidecar::describe_exit_status(*status, false) : "unknown exit";
    }
    // Only lines that pass the filter are printed or sent: the engine's own
    // output may quote a prompt.
    const auto shown = sidecar::filter_stderr_tail(s.stderr_tail->copy());
    std::string joined;
    for (std::size_t i = 0; i < shown.size(); ++i) joined += (i ? "\n" : "") + shown[i];
    std::fprintf(stderr, "[sidecar] crash detected: %s%s\n", exit_info.c_str(),
                 joined.empty() ? "" : ("\nLast stderr:\n" + joined).c_str());
    // A report that cannot be delivered must not stop the clean-up and restart below.
    try {
        Json report = Json::object();
        report["exit_info"] = exit_info;
        report["stderr_tail"] = joined;
        events.emit("sidecar-crash-report", report);
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "[sidecar] emit sidecar-crash-report failed: %s\n", fault.what());
    }
    ModelRuntime runtime;
    {
        // Read before the kill, so the restart uses the runtime that crashed whatever the kill
        // does to the process record.
        std::lock_guard guard(s.process_lock);
        runtime = s.process.running_runtime.value_or(ModelRuntime::LlamaCpp);
    }
    kill_sidecar(s);

    bool tripped = false;
    {
        std::lock_guard guard(s.crash_breaker_lock);
        auto& breaker = s.crash_breaker;
        const auto now = s.settings.now();
        // This crash is added before old ones are dropped, so it counts itself. Crashes at 0, 30
        // and 55 s trip the breaker; at 0, 30 and 70 s the first has aged out, two remain and the
        // engine is restarted.
        breaker.crash_times.push_back(now);
        std::erase_if(breaker.crash_times, [&](auto t) { return now - t > std::chrono::seconds(60); });
        if (breaker.crash_times.size() >= 3) {
            tripped = true;
            std::uint64_t cooldown = 30;
            // A trip within 299 whole seconds of the last one doubles the wait, up to 120:
            // repeated trips give 30, 60, 120 and 120 s. After a longer quiet spell it is 30 s
            // again.
            if (breaker.last_trip &&
                std::chrono::duration_cast<std::chrono::seconds>(now - *breaker.last_trip).count() <= 299)
                cooldown = std::min<std::uint64_t>(breaker.cooldown_secs * 2, 120);
            breaker.cooldown_until = now + std::chrono::seconds(cooldown);
            breaker.cooldown_secs = cooldown;
            breaker.last_trip = now;
        }
    }
    if (tripped) {
        // No restart is scheduled during a cooldown. ensure_engine_running refuses until
        // cooldown_until has passed, and the next call after that starts the engine.
        set_sidecar_state(s, events, SidecarRunState::Cooldown, "Circuit breaker tripped: " + exit_info, true);
        return;
    }
    set_sidecar_state(s, events, SidecarRunState::Crashed, "Crash: " + exit_info, true);
    auto_restart(s.shared_from_this(), &events, runtime);
}

} // namespace

// Runs one reader thread per spawned engine. The generation number ties it to that engine, so a
// reader that outlives its engine can tell that a newer one has taken over.
void start_engine_stdout_reader(SidecarProcessState& s, app::EventSink& events, sidecar::LineReader output,
                                std::uint64_t generation, sidecar::Sender<InferResponse> replies)
{
    std::thread([state = s.shared_from_this(), events = &events, output = std::move(output), generation,
                 replies = std::make_unique<sidecar::Sender<InferResponse>>(std::move(replies))]() mutable {
        SidecarProcessState& s = *state;
        std::optional<std::chrono::steady_clock::time_point> first_token;
        std::uint32_t token_count = 0;
        while (true) {
            auto next = output.next();
            if (next.status != sidecar::LineReader::Status::Line) break;
            const std::string line = trim_copy(next.line);
            if (line.empty()) continue;
            auto parsed = sidecar::parse_infer_response(line);
            if (!parsed) {
                // The quoted line is cut to 200 characters. A malformed line is sent on as an
                // error reply, so a waiter learns of it instead of waiting for an answer that was
                // lost.
                const std::string raw = sidecar::first_chars(line, 200);
                std::fprintf(stderr, "[corvane-infer stdout] parse error: %s — raw: %s\n", parsed.error().c_str(), raw.c_str());
                (void)replies->send(InferResponse::error_reply("Malformed sidecar output: " + parsed.error() + " — raw: " + raw));
                continue;
            }
            InferResponse& reply = *parsed;
            using K = InferResponse::Kind;
            switch (reply.kind) {
            case K::CpuFallback: {
                std::lock_guard guard(s.process_lock);
                // The checks and the writes share process_lock, so an older reader cannot mark a
                // newer engine as running on the CPU. The flag set here makes later LlamaCpp
                // starts ask for a CPU session.
                if (s.process.reader_generation == generation && s.process.run_state == SidecarRunState::Running &&
                    s.process.running_runtime == ModelRuntime::LlamaCpp) {
                    s.cpu_fallback_seen.store(true);
                    {
                        std::lock_guard b(s.backend_lock);
                        s.selected_backend = "CPU";
                    }
                    {
                        std::lock_guard g(s.gpu_lock);
                        s.gpu = false;
                    }
                    std::lock_guard d(s.device_lock);
                    s.device.reset();
                }
                continue; // never handed to a waiter
            }
            case K::Token: {
                ++token_count;
                if (!first_token) first_token = std::chrono::steady_clock::now();
                std::optional<std::string> id;
                {
                    // The id is copied under the lock and the event is emitted after it. Without
                    // an id no event goes out, but the token still reaches the waiter.
                    std::lock_guard guard(s.stream_request_id_lock);
                    id = s.stream_request_id;
                }
                if (id) emit_quietly(*events, "llm-token", token_payload(*id, reply.text));
                break;
            }
            case K::Progress: {
                std::optional<std::string> id;
                {
                    std::lock_guard guard(s.generation_queue_lock);
                    const auto& queue = s.generation_queue;
                    // Progress is announced for a current generation that has an id and whose flag
                    // is still 0; otherwise the reply is just handed on.
                    if (queue.current && *queue.current && queue.current_flag == 0) id = **queue.current;
                }
                if (id) {
                    Json payload = Json::object();
                    payload["request_id"] = *id;
                    payload["phase"] = std::string(sidecar::phase_name(reply.phase));
                    payload["tokens"] = reply.tokens;
                    payload["elapsed_ms"] = reply.elapsed_ms;
                    emit_quietly(*events, "llm-progress", payload);
                }
                break;
            }
            case K::Done: {
                // The rate is measured from the first token, so time spent before it does not
                // count: 40 tokens over 2 s give 20. With no tokens or no elapsed time the
                // previous rate stays, which also avoids dividing by zero.
                if (first_token) {
                    const float elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - *first_token).count();
                    if (elapsed > 0 && token_count != 0) s.tokens_per_sec.store(static_cast<float>(token_count) / elapsed);
                }
                first_token.reset();
                token_count = 0;
                break;
            }
            case K::Response:
            case K::Error:
                // These replies end a run without a rate, and clearing the count keeps its tokens
                // out of the next measurement.
                first_token.reset();
                token_count = 0;
                break;
            default: break;
            }
            (void)replies->send(std::move(reply));
        }
        std::fprintf(stderr, "[corvane-infer] stdout closed\n");
        std::uint64_t live;
        SidecarRunState run_state;
        {
            // Both values are read under one lock, so the generation and the run state belong to
            // the same moment.
            std::lock_guard guard(s.process_lock);
            live = s.process.reader_generation;
            run_state = s.process.run_state;
        }
        // A close counts as a crash only for the live engine while Running. During Starting the
        // ping wait handles it, and after a stop it is expected.
        if (live != generation) {
            std::fprintf(stderr, "[sidecar] stdout-close ignored: stale reader (generation %llu vs live %llu)\n",
                         static_cast<unsigned long long>(generation), static_cast<unsigned long long>(live));
        } else if (run_state == SidecarRunState::Running) {
            handle_crash(s, *events);
        }
        replies.reset(); // the waiter sees the channel close once the state's sender is gone too
    }).detach();
}

} // namespace corvane::inference
