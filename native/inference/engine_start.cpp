// Bringing the engine to Running for a runtime: one start at a time, orphan
// clean-up, spawn, hello, the stream tasks, and a ping that must be
// answered within its deadline.
#include <cstdio>
#include <variant>

#include <spdlog/spdlog.h>

#include "downloads/adapter_custody.h"
#include "inference/engine_supervisor.h"
#include "platform/app_data_dir.h"

namespace corvane::inference {

namespace fs = std::filesystem;

namespace {

// Keeps two texts apart: the detail goes to the log, while the page and the caller get the wording
// meant for users.
std::expected<void, std::string> fail_start(SidecarProcessState& s, app::EventSink& events, const std::string& detail,
                                            const std::string& user_text)
{
    spdlog::warn("[sidecar] spawn failed: {}", detail);
    set_sidecar_state(s, events, SidecarRunState::Stopped, user_text, true);
    return std::unexpected(user_text);
}

// The caller must hold start_lock. The steps run in a fixed order, and a failure after Starting is
// announced sets the state to Stopped before returning, so the state is not left at Starting.
std::expected<void, std::string> start_locked(SidecarProcessState& s, app::EventSink& events, ModelRuntime runtime)
{
    // Taken before any other step, so a stop that arrives at any later point of this start changes
    // the counter and is noticed at the end.
    const std::uint64_t epoch = s.stop_epoch.load();
    {
        std::unique_lock guard(s.process_lock);
        if (s.process.run_state == SidecarRunState::Running) {
            // An engine already running this runtime makes the start a success with nothing to do.
            if (s.process.running_runtime == runtime) return {};
            const std::string running =
                s.process.running_runtime ? "Some(" + std::string(runtime_name(*s.process.running_runtime)) + ")" : "None";
            guard.unlock();
            std::fprintf(stderr, "[sidecar] runtime switch in start: %s -> %s\n", running.c_str(),
                         std::string(runtime_name(runtime)).c_str());
            // Stopped is set before the kill so that the old engine's reader does not take the
            // closing output for a crash. The lock was released above, so neither call runs with
            // process_lock held.
            set_sidecar_state(s, events, SidecarRunState::Stopped, "Switching runtime", false);
            kill_sidecar(s);
        }
    }
    set_sidecar_state(s, events, SidecarRunState::Starting, "Starting sidecar", false);

    auto binary = sidecar::resolve_sidecar_binary(
        runtime == ModelRuntime::Mlx ? sidecar::SidecarRole::Mlx : sidecar::SidecarRole::LlamaCpp, s.settings.engine_folder);
    if (!binary) return fail_start(s, events, binary.error(), kGenericStartText);
    std::fprintf(stderr, "[sidecar] spawning (%s): %s\n", std::string(runtime_name(runtime)).c_str(), binary->c_str());

    kill_orphaned_engine(s, *binary);
    // The folder of prepared adapters goes before each spawn, whatever it holds.
    downloads::remove_adapter_plaintext_root();
    // Once the reader has seen a CPU fallback, later LlamaCpp starts ask for a CPU session from
    // the outset. Other runtimes get "0" whatever the flag says.
    const bool cpu = runtime == ModelRuntime::LlamaCpp && s.cpu_fallback_seen.load();
    auto spawned = sidecar::spawn_sidecar_process(*binary, kEngineName,
                                                  std::pair<std::string, std::string>{"CORVANE_INFER_SESSION_CPU", cpu ? "1" : "0"});
    if (!spawned) return fail_start(s, events, spawned.error(), kGenericStartText);

    // Cleared before the new logger starts, so a later crash report does not show lines from the
    // previous engine.
    s.stderr_tail->clear();
    sidecar::start_stderr_logger(std::move(spawned->stderr_fd), s.stderr_tail);

    // The hello is read here, on this thread, before the output is handed to the reader thread.
    // The two must not read the same stream at once.
    auto hello = sidecar::read_sidecar_hello(spawned->stdout_lines, kEngineName, 1, s.settings.hello_deadline);
    if (!hello) {
        auto error = sidecar::wait_sidecar_exit(*spawned->child, hello.error());
        // The child has not been placed in the shared state yet, so nobody else will end it: it is
        // killed and then waited for here, which keeps it from lingering as a zombie.
        spawned->child->kill();
        (void)spawned->child->wait();
        const std::string formatted = sidecar::fmt_handshake_error(kEngineName, error);
        std::string log_text = formatted;
        std::string user_text = formatted;
        // The error kind picks the wording. A timeout or an error sent by the engine shows users
        // the generic text, an early exit shows its exit status, and the remaining kinds show the
        // formatted error.
        if (auto* timed_out = std::get_if<sidecar::HandshakeTimedOut>(&error)) {
            log_text = "[sidecar:" + std::string(kEngineName) + "] no handshake within " +
                       std::to_string(timed_out->seconds) + "s";
            user_text = kGenericStartText;
        } else if (std::holds_alternative<sidecar::HandshakeSidecarError>(error)) {
            user_text = kGenericStartText;
        } else if (auto* exited = std::get_if<sidecar::HandshakeExitedDuringStartup>(&error)) {
            log_text = user_text = "The AI engine couldn't start: " + sidecar::describe_exit_status(exited->status, true) + ".";
        }
        return fail_start(s, events, log_text, user_text);
    }

    const auto child_pid = static_cast<std::uint32_t>(spawned->child->pid());
    s.pid.store(child_pid);
    {
        std::lock_guard b(s.backend_lock);
        s.selected_backend = hello->selected_backend;
    }
    {
        std::lock_guard g(s.gpu_lock);
        s.gpu = hello->gpu;
    }
    {
        std::lock_guard d(s.device_lock);
        s.device = hello->device;
    }
    auto [request_tx, request_rx] = sidecar::make_channel<std::string>();
    auto [response_tx, response_rx] = sidecar::make_channel<InferResponse>();
    std::uint64_t generation;
    {
        // The child, the channels and the generation change under one lock, so no other thread
        // sees a new child paired with old channels.
        std::lock_guard guard(s.process_lock);
        if (s.process.child) s.process.child->kill();
        s.process.child = spawned->child;
        // The state and the output reader hold the only senders: a stop
        // that drops the state's sender closes the reply channel once the
        // reader ends, and the ping wait below sees it at once.
        s.process.request_tx.emplace(std::move(request_tx));
        // Copied here rather than moved, because the original goes to the output reader below.
        s.process.response_tx.emplace(response_tx);
        s.process.response_rx.emplace(std::move(response_rx));
        // Raising the number makes earlier readers stale: if it goes from 6 to 7, the reader
        // holding 6 ignores its own closing output.
        generation = ++s.process.reader_generation;
    }
    write_sidecar_pid_file(s, child_pid);
    // A weak pointer keeps the writer from holding the state alive. Its callback does nothing once
    // the state is gone, and passes the generation so the drop can be tied to this engine's
    // channel.
    std::weak_ptr<SidecarProcessState> weak = s.weak_from_this();
    SidecarProcessState* raw = &s;
    sidecar::start_stdin_writer(std::move(spawned->stdin_fd), std::move(request_rx), [weak, raw, generation] {
        auto keep = weak.lock();
        if (!keep) return;
        drop_request_channel(*raw, generation);
    });
    start_engine_stdout_reader(s, events, std::move(spawned->stdout_lines), generation, std::move(response_tx));
    std::fprintf(stderr, "[sidecar] started successfully\n");

    if (s.settings.before_ping) s.settings.before_ping();
    // Ping: the engine counts as started once it answers.
    if (auto sent = send_infer_request(s, InferRequest::ping()); !sent) {
        std::fprintf(stderr, "[sidecar] failed to send ping: %s\n", sent.error().c_str());
        // The child is already in the shared state at this point, so from here on failures go
        // through kill_sidecar instead of killing it directly.
        kill_sidecar(s);
        const std::string text = "Couldn't contact the AI engine. Try starting it again.";
        set_sidecar_state(s, events, SidecarRunState::Stopped, text, true);
        return std::unexpected(text);
    }
    auto receiver = take_response_receiver(s);
    if (!receiver) {
        // Another waiter holds the reply channel: this start cannot prove the
        // engine answers, so it ends it rather than leave it Starting.
        kill_sidecar(s);
        set_sidecar_state(s, events, SidecarRunState::Stopped, receiver.error(), true);
        return std::unexpected(receiver.error());
    }
    // One deadline covers the whole wait. Other replies do not extend it: with 5 s allowed, a
    // reply read after 4 s leaves 1 s for the pong.
    const auto deadline = std::chrono::steady_clock::now() + s.settings.ping_deadline;
    sidecar::RecvStatus outcome;
    while (true) {
        auto got = receiver->recv_until(deadline);
        outcome = got.status;
        // Replies other than a pong are discarded, so the loop ends with a pong, a timeout or a
        // closed channel.
        if (got.status != sidecar::RecvStatus::Item || got.item->kind == InferResponse::Kind::Pong) break;
    }
    // Given back before the outcome is examined, so that each return below leaves the receiver
    // available for the next waiter.
    return_response_receiver(s, std::move(*receiver));
    if (outcome == sidecar::RecvStatus::TimedOut) {
        std::fprintf(stderr, "[sidecar] ping/pong timed out after %llds\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(s.settings.ping_deadline).count()));
        kill_sidecar(s);
        const std::string text = "The AI engine timed out while starting. Try starting it again.";
        set_sidecar_state(s, events, SidecarRunState::Stopped, text, true);
        return std::unexpected(text);
    }
    // The channel closes when the engine's output ends. The state is still Starting, so the reader
    // did not handle it as a crash and the clean-up is done here.
    if (outcome == sidecar::RecvStatus::Closed) {
        std::fprintf(stderr, "[sidecar] ping/pong failed: Channel closed before pong\n");
        kill_sidecar(s);
        set_sidecar_state(s, events, SidecarRunState::Stopped, kGenericStartText, true);
        return std::unexpected(std::string(kGenericStartText));
    }
    // A differing counter means stop_sidecar ran during this start. The new engine answered its
    // ping, but it is ended all the same, so the stop wins.
    if (s.stop_epoch.load() != epoch) {
        std::fprintf(stderr, "[sidecar] stopped during start; discarding the new child\n");
        kill_sidecar(s);
        set_sidecar_state(s, events, SidecarRunState::Stopped, "Stopped", true);
        return std::unexpected(std::string("The AI engine was turned off while it was starting."));
    }
    {
        // Recorded before Running is announced, because a start that finds Running compares this
        // value and would otherwise see a stale or missing runtime.
        std::lock_guard guard(s.process_lock);
        s.process.running_runtime = runtime;
    }
    set_sidecar_state(s, events, SidecarRunState::Running, "Ready", true);
    std::fprintf(stderr, "[sidecar] ping/pong handshake succeeded\n");
    return {};
}

} // namespace

// Holds start_lock for the whole start. A second caller waits, then finds the engine Running with
// its runtime and returns at once, so two engines are not spawned side by side.
std::expected<void, std::string> start_engine(SidecarProcessState& s, app::EventSink& events, ModelRuntime runtime)
{
    std::lock_guard start(s.start_lock);
    return start_locked(s, events, runtime);
}

// The entry that respects the cooldown after repeated crashes. The breaker's lock is released
// before the start, which can take long and must not block crash handling.
std::expected<void, std::string> ensure_engine_running(SidecarProcessState& s, app::EventSink& events,
                                                       ModelRuntime runtime)
{
    {
        std::lock_guard guard(s.crash_breaker_lock);
        const auto& breaker = s.crash_breaker;
        if (breaker.cooldown_until && s.settings.now() < *breaker.cooldown_until)
            return std::unexpected(std::string(kRecoveringText));
    }
    return start_engine(s, events, runtime);
}

} // namespace corvane::inference
