/*
 * Runs the BLE helper process from a single thread that takes commands from a channel, feeds phase
 * events through a pure transition function and carries out the action it returns. Each spawned
 * helper gets a stdout reader and a stderr relay thread, plus a channel that feeds its stdin; the
 * reader reports the helper's end back as a command, which leads to a back-off and a new spawn.
 * The connection record is shared under connection_lock, and its generation number tells events of
 * the present helper from those of an earlier one. Where both are needed, connection_lock is taken
 * before helper_stdin_lock. Nothing is spawned until an Ensure command arrives.
 */
#include "ble_bridge/supervisor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "base/async_runtime.h"
#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/line_router.h"
#include "sidecar/engine_process.h"
#include "sidecar/engine_streams.h"

namespace corvane::ble_bridge {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr log::Target kSupervisorLog{"corvane_lib::ble_bridge::supervisor"};
// The helper's standard error is only relayed to the log; a longer line is
// cut there.
constexpr std::size_t kStderrLineCap = 64 * 1024;

// Atomic because the count changes on several threads while bridge_threads_running() reads it from
// another.
std::atomic<std::size_t> g_bridge_threads{0};

// Counted from before the thread starts until it has ended.
struct CountedThread {
    CountedThread() { ++g_bridge_threads; }
    ~CountedThread() { --g_bridge_threads; }
    // A copy would lower the count on destruction without having raised it, so the token is shared
    // through a shared_ptr instead.
    CountedThread(const CountedThread&) = delete;
    CountedThread& operator=(const CountedThread&) = delete;
};
using ThreadToken = std::shared_ptr<CountedThread>;

// Returns a view into the caller's text, valid only as long as that text lives; " ok\r\n" becomes
// "ok" and a line of blanks becomes empty. The cast matters because std::isspace is undefined for
// negative char values, which bytes above 127 can be.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Kills the child and collects its exit off the supervisor's thread, so that
// no ended helper stays behind as a zombie and the supervisor never waits.
void retire_child(std::shared_ptr<sidecar::ChildProcess> child)
{
    // Null is accepted so that callers can pass std::exchange(child_, nullptr) without checking
    // whether a helper exists.
    if (!child) return;
    child->kill();
    // The closure takes over the pointer and so keeps the child object alive until wait() has
    // returned.
    runtime::post_blocking([child = std::move(child)] { (void)child->wait(); });
}

// The "type" text of a dropped line, shown as present with its text or absent.
std::string dropped_line_type(const std::string& line)
{
    // With exceptions turned off, malformed text gives a discarded value that is not an object, so
    // it ends in "None" like a missing or non-string type. A line {"type":"ping"} gives
    // Some("ping"): dump() adds the quotes and escapes control characters, which keeps the log
    // entry on one line.
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_object()) {
        auto type = parsed.find("type");
        if (type != parsed.end() && type->is_string()) return "Some(" + Json(type->get<std::string>()).dump() + ")";
    }
    return "None";
}

// Routes one helper's output until it ends, then undoes that helper's share of the connection
// state and posts Exited. The generation is fixed at spawn, so both the cleanup here and the
// supervisor's handling of the event can recognise a reader that has been overtaken.
void run_stdout_reader(ThreadToken, BridgeApp app, sidecar::Sender<DriverCommand> driver, std::uint64_t generation,
                       sidecar::LineReader output)
{
    while (true) {
        auto next = output.next();
        // Any status but Line ends the reading, not just the end of the pipe. The Exited that
        // follows makes the supervisor retire the child, so a helper whose output can no longer be
        // read is killed as well.
        if (next.status != sidecar::LineReader::Status::Line) break;
        std::string_view line = trimmed(next.line);
        if (line.empty()) continue;
        dispatch_helper_line(app, driver, generation, line);
    }
    kSupervisorLog.info("helper stdout closed");
    if (auto bridge = app.states->try_get<BleBridgeState>()) {
        bool was_connected = false;
        bool established = false;
        VoiceTransport voice;
        {
            std::lock_guard guard(bridge->connection_lock);
            ConnectionRecord& record = bridge->connection;
            // Checked under the same lock that spawn() holds while advancing the generation.
            // Without it a late reader would wipe the new helper's record and drop its stdin
            // channel. Nothing is posted either, since the event would be ignored as stale.
            if (record.helper_generation != generation) return; // a newer helper runs already
            was_connected = record.connected;
            record.connected = false;
            record.bridge_running = false;
            record.connection_id.reset();
            record.data_plane = DataPlane::Unknown;
            record.voice.reset();
            // Copied under the lock so that the event can be sent after the lock is released.
            voice = record.voice;
            {
                std::lock_guard stdin_guard(bridge->helper_stdin_lock);
                bridge->helper_stdin.reset();
            }
            // Must be asked before reset_companion_session() below, which drops the session;
            // afterwards the answer would no longer tell whether the windows need to hear of a
            // loss. That reset runs its callbacks while connection_lock is held, so they must not
            // need this lock.
            if (auto established_now = bridge->seam(&BridgeSeams::session_established)) established = established_now();
            reset_companion_session(*bridge);
        }
        emit_voice_transport(app, voice);
        // A helper that ended before any phone connected or session was established causes no
        // disconnect event.
        if (established || was_connected) {
            app.events->emit("companion:connected", Json{{"connected", false}});
            // The capabilities are already empty after the session reset; this call is made for
            // the event it sends.
            reset_phone_capabilities(app, *bridge);
        }
    }
    (void)driver.send(DriverCommand{DriverCommand::HelperEvent{generation, HelperEventKind::Exited}});
}

// Logs the helper's error output line by line and ends when the pipe closes. The reader object
// owns the descriptor, so it has to outlive the draining loop, which reads from the same
// descriptor.
void run_stderr_relay(ThreadToken, sidecar::UniqueFd stderr_fd)
{
    sidecar::LineReader reader(std::move(stderr_fd), kStderrLineCap);
    while (true) {
        auto next = reader.next();
        if (next.status != sidecar::LineReader::Status::Line) break;
        log::info(kHelperLogTarget, "[corvane-ble-helper] {}", trimmed(next.line));
    }
    // A line the reader refused (not text) ends the relay, not the pipe: the
    // rest is drained so that the helper never blocks on a full pipe.
    char scratch[8192];
    while (true) {
        ssize_t got = ::read(reader.fd(), scratch, sizeof scratch);
        if (got > 0) continue;
        // A signal can interrupt the read without the pipe having ended, so only this error is
        // retried; end of file or another error stops the relay.
        if (got < 0 && errno == EINTR) continue;
        break;
    }
}

// Has no lock of its own: its members are touched only on the supervisor's thread. Readers and
// timers hold a copy of the channel's sender and post commands instead of calling in, and a new
// source of events should do the same.
class Supervisor {
public:
    Supervisor(BridgeApp app, SupervisorOptions options, sidecar::Sender<DriverCommand> self,
               sidecar::Receiver<DriverCommand> commands)
        : app_(app), options_(std::move(options)), self_(std::move(self)), commands_(std::move(commands))
    {
        if (!options_.clock) options_.clock = system_bridge_clock();
    }

    // Handles one command at a time, so a handler never overlaps another, and a slow one delays
    // all that follow. Commands still queued behind a Shutdown are not handled.
    void run()
    {
        while (true) {
            auto next = commands_.recv();
            if (next.status != sidecar::RecvStatus::Item) break;
            handle(std::move(next.item->body));
            if (state_.phase == SupervisorPhase::ShuttingDown) break;
        }
        // A Shutdown that killed the helper has already emptied child_; this takes care of a
        // helper still held when the channel stops yielding commands.
        retire_child(std::exchange(child_, nullptr));
        pending_outbound_.clear();
    }

private:
    void handle(DriverCommand::Line line)
    {
        // Only a Running helper gets lines directly; in any other phase they are held for
        // on_ready(). With 32 lines held, a 33rd pushes out the first, so the newest 32 survive.
        if (state_.phase == SupervisorPhase::Running) {
            deliver_helper_line(app_, line.text);
            return;
        }
        if (pending_outbound_.size() >= kPendingOutboundCap) {
            // Moved out before the pop so that its type and size can still be logged.
            const std::string oldest = std::move(pending_outbound_.front());
            pending_outbound_.pop_front();
            kSupervisorLog.warn("pending_outbound at cap ({}); dropping oldest: type={} bytes={}", kPendingOutboundCap,
                                dropped_line_type(oldest), oldest.size());
        }
        pending_outbound_.push_back(std::move(line.text));
    }
    // Has an effect only in Idle. During a back-off it neither shortens the wait nor spawns a
    // second helper.
    void handle(DriverCommand::Ensure) { step(StepEvent::Ensure); }
    void handle(DriverCommand::Shutdown) { step(StepEvent::Shutdown); }
    void handle(DriverCommand::BackoffElapsed) { step(StepEvent::BackoffElapsed); }
    void handle(DriverCommand::SessionOpened)
    {
        // The connect limit should not run while no helper is ready, so the request is remembered
        // and on_ready() arms the watchdog.
        if (state_.phase != SupervisorPhase::Running) {
            session_open_pending_ = true;
            return;
        }
        auto bridge = app_.states->try_get<BleBridgeState>();
        if (!bridge) {
            kSupervisorLog.warn("BleBridgeState unavailable at session open — defaulting to not-connected, arming watchdog");
            arm_watchdog();
            return;
        }
        bool connected = false;
        {
            std::lock_guard guard(bridge->connection_lock);
            connected = bridge->connection.connected;
        }
        if (connected) {
            kSupervisorLog.info("session opened with phone already connected — watchdog not armed");
            return;
        }
        arm_watchdog();
    }
    // Leaves the helper running. A watchdog timer already started cannot be cancelled here; its
    // tick still arrives and finds no deadline.
    void handle(DriverCommand::SessionClosed)
    {
        session_open_pending_ = false;
        pending_outbound_.clear();
        watchdog_deadline_.reset();
    }
    void handle(DriverCommand::WatchdogTick)
    {
        const auto now = options_.clock->now();
        // Sent on every tick, before the deadline check, so the puller hears of ticks that have
        // nothing to do with an armed watchdog.
        notify_puller(PullerNotice{PullerNotice::Kind::Tick,
                                   static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count())});
        // Timers of earlier sessions still fire, so the stored deadline decides and not the tick.
        // With sessions opened at 0 s and, after a close, at 4 s, the deadline is 14 s: the tick
        // at 10 s returns here and the one at 14 s kills the helper.
        if (!watchdog_deadline_ || now < *watchdog_deadline_) return;
        watchdog_deadline_.reset();
        kSupervisorLog.warn("watchdog deadline expired — no Connected edge within {}s of session open; killing helper",
                            kWatchdogLimit.count());
        // Only the signal: the end of the helper's output then takes the
        // usual way through Exited and the back-off.
        if (child_) child_->kill();
    }
    void handle(DriverCommand::HelperEvent event)
    {
        // Drops events of replaced helpers. A failed spawn never received a generation and posts
        // 0, so its flag has to let it past this check.
        if (!event.from_failed_spawn && !is_current_helper(app_, event.generation)) return;
        switch (event.kind) {
        case HelperEventKind::Ready: on_ready(); break;
        case HelperEventKind::Exited:
            // Exited leads to a back-off at most, never straight to a spawn, so child_ still holds
            // the ended helper when it is retired next.
            step(StepEvent::Exited);
            if (!event.from_failed_spawn) retire_child(std::exchange(child_, nullptr));
            break;
        case HelperEventKind::Connected: watchdog_deadline_.reset(); break;
        case HelperEventKind::Disconnected:
            // The helper itself stays up after a phone disconnects; only the puller and the
            // companion session start over.
            notify_puller(PullerNotice{PullerNotice::Kind::Reset, 0});
            if (auto bridge = app_.states->try_get<BleBridgeState>()) reset_companion_session(*bridge);
            break;
        }
    }
    void handle(std::variant<DriverCommand::Ensure, DriverCommand::SessionOpened, DriverCommand::SessionClosed,
                             DriverCommand::HelperEvent, DriverCommand::Shutdown, DriverCommand::BackoffElapsed,
                             DriverCommand::WatchdogTick, DriverCommand::Line>
                    body)
    {
        // Each alternative needs its own handle() overload. One without it would convert back into
        // this variant and call this function again without end.
        std::visit([this](auto&& command) { handle(std::move(command)); }, std::move(body));
    }

    void on_ready()
    {
        if (auto bridge = app_.states->try_get<BleBridgeState>()) bridge->ready_queued.store(false);
        // Moves to Running only from Spawning. In a back-off or after shutdown the event changes
        // nothing, and the phase check below returns before anything is sent.
        step(StepEvent::Ready);
        if (session_open_pending_ && state_.phase == SupervisorPhase::Running) {
            session_open_pending_ = false;
            arm_watchdog();
        }
        if (state_.phase != SupervisorPhase::Running) return;
        std::optional<PairedDevice> device;
        if (auto bridge = app_.states->try_get<BleBridgeState>()) {
            if (auto pinned = bridge->seam(&BridgeSeams::pinned_device)) {
                std::string error;
                device = pinned(error);
                if (!error.empty()) kSupervisorLog.error("failed to load companion pairing record: {}", error);
            }
        }
        // The pin always goes first, then the lines held meanwhile, in order.
        deliver_helper_line(app_, build_set_pin_line(device));
        // New Line commands wait in the channel while this loop runs on the supervisor's thread,
        // so they cannot overtake the held ones. A line that cannot be delivered is logged and
        // still removed.
        while (!pending_outbound_.empty()) {
            deliver_helper_line(app_, pending_outbound_.front());
            pending_outbound_.pop_front();
        }
    }

    // Announces before acting, so listeners see "spawning" before anything that the spawn itself
    // brings about.
    void step(StepEvent event)
    {
        const StepOutcome outcome = supervisor_step(state_, event);
        if (outcome.announce) app_.events->emit("companion:driver_status", driver_status_payload(state_));
        switch (outcome.action) {
        case StepAction::None: break;
        case StepAction::Spawn: spawn(); break;
        case StepAction::Kill: retire_child(std::exchange(child_, nullptr)); break;
        case StepAction::BackOff:
            // The callback captures a copy of the sender and not the supervisor, so it may fire
            // after the supervisor has gone. If Shutdown came during the wait, BackoffElapsed has
            // no effect.
            options_.clock->start_timer(state_.wait,
                                        [self = self_] { (void)self.send(DriverCommand{DriverCommand::BackoffElapsed{}}); });
            break;
        }
    }

    void arm_watchdog()
    {
        // Arming again replaces the deadline and adds a timer; the older timer's tick is sorted
        // out in the WatchdogTick handler.
        watchdog_deadline_ = options_.clock->now() + kWatchdogLimit;
        options_.clock->start_timer(kWatchdogLimit,
                                    [self = self_] { (void)self.send(DriverCommand{DriverCommand::WatchdogTick{}}); });
    }

    void notify_puller(PullerNotice notice)
    {
        auto bridge = app_.states->try_get<BleBridgeState>();
        if (!bridge) return;
        if (auto puller = bridge->seam(&BridgeSeams::puller_notice)) puller(app_, notice);
    }

    // Reports through the channel instead of calling step(), because spawn() is itself called from
    // step(). The failure then counts like a helper that exited, with the same growing back-off.
    void spawn_failed(const std::string& text)
    {
        kSupervisorLog.error("spawn failed: {}", text);
        (void)self_.send(DriverCommand{DriverCommand::HelperEvent{0, HelperEventKind::Exited, true}});
    }

    // Starts the process first, then publishes its stdin channel and a new generation, and only
    // then starts the threads, because the reader needs the generation from its first line on.
    void spawn()
    {
        auto path = sidecar::resolve_sidecar_binary(sidecar::SidecarRole::BleHelper, options_.helper_folder);
        if (!path) return spawn_failed(path.error());
        kSupervisorLog.info("spawning: {}", path->string());
        auto spawned = sidecar::spawn_sidecar_process(*path, "ble-helper");
        if (!spawned) return spawn_failed(spawned.error());
        auto bridge = app_.states->try_get<BleBridgeState>();
        if (!bridge) {
            retire_child(spawned->child);
            return spawn_failed("BLE bridge state unavailable");
        }
        auto [lines_tx, lines_rx] = sidecar::make_channel<std::string>();
        std::uint64_t generation = 0;
        VoiceTransport voice;
        {
            // One locked section swaps the stdin channel, advances the generation and clears the
            // record, so no holder of connection_lock sees the new generation beside the old
            // helper's connection.
            std::lock_guard guard(bridge->connection_lock);
            {
                // The old helper's writer sees its channel close.
                std::lock_guard stdin_guard(bridge->helper_stdin_lock);
                bridge->helper_stdin.emplace(std::move(lines_tx));
            }
            ConnectionRecord& record = bridge->connection;
            generation = ++record.helper_generation;
            bridge->ready_queued.store(false);
            record.connected = false;
            record.bridge_running = true;
            record.connection_id.reset();
            record.forgotten_connection_id.reset();
            record.data_plane = DataPlane::Unknown;
            record.voice.reset();
            voice = record.voice;
        }
        emit_voice_transport(app_, voice);
        sidecar::start_stdin_writer(std::move(spawned->stdin_fd), std::move(lines_rx), [](const std::string& reason) {
            kSupervisorLog.error("stdin write error: {}", reason);
        });
        // The token is created on this thread, before the new one runs, so the count cannot touch
        // zero between the supervisor's end and a reader's first step.
        std::thread(run_stdout_reader, std::make_shared<CountedThread>(), app_, self_, generation, std::move(spawned->stdout_lines)).detach();
        std::thread(run_stderr_relay, std::make_shared<CountedThread>(), std::move(spawned->stderr_fd)).detach();
        kSupervisorLog.info("spawned corvane-ble-helper");
        // Any child still held is killed here, so no more than one helper is kept at a time.
        retire_child(std::exchange(child_, spawned->child));
    }

    BridgeApp app_;
    SupervisorOptions options_;
    sidecar::Sender<DriverCommand> self_;
    sidecar::Receiver<DriverCommand> commands_;
    SupervisorState state_;
    // In the clock's own time; empty means that the watchdog is not armed.
    std::optional<std::chrono::nanoseconds> watchdog_deadline_;
    std::shared_ptr<sidecar::ChildProcess> child_;
    // Survives failed spawns and restarts, so lines posted during a back-off reach the next
    // helper; SessionClosed and the end of run() empty it.
    std::deque<std::string> pending_outbound_;
    // Stays set through failed attempts until a helper is ready or the session closes.
    bool session_open_pending_ = false;
};

} // namespace

std::string_view phase_word(SupervisorPhase phase)
{
    switch (phase) {
    case SupervisorPhase::Idle: return "idle";
    case SupervisorPhase::Spawning: return "spawning";
    case SupervisorPhase::Running: return "running";
    case SupervisorPhase::BackingOff: return "backing_off";
    case SupervisorPhase::ShuttingDown: break;
    }
    return "shutting_down";
}

std::chrono::seconds backoff_wait(std::uint32_t n)
{
    // Zero is treated like a first failure. Capping the exponent at 5 keeps the shift within 32
    // bits: n = 4 gives 1 << 3, 8 seconds, while n = 40 gives 1 << 5, 32, which the next line
    // lowers to 30.
    const std::uint32_t exponent = std::min<std::uint32_t>(n == 0 ? 0 : n - 1, 5);
    return std::chrono::seconds(std::min<std::uint32_t>(1u << exponent, 30));
}

// Touches nothing but the state passed in, so the policy can be tested without a process or a
// clock. An event that a phase does not name leaves the state alone and returns None without an
// announcement.
StepOutcome supervisor_step(SupervisorState& state, StepEvent event)
{
    using P = SupervisorPhase;
    const SupervisorState before = state;
    StepAction action = StepAction::None;
    auto back_off = [&] {
        // Stays at the maximum instead of wrapping to zero, which would bring the short waits
        // back.
        const std::uint32_t n = state.consecutive_failures == std::numeric_limits<std::uint32_t>::max()
                                    ? state.consecutive_failures
                                    : state.consecutive_failures + 1;
        state.consecutive_failures = n;
        state.attempt = n;
        state.wait = backoff_wait(n);
        state.phase = P::BackingOff;
        action = StepAction::BackOff;
    };
    switch (state.phase) {
    case P::Idle:
        if (event == StepEvent::Ensure) state.phase = P::Spawning, action = StepAction::Spawn;
        else if (event == StepEvent::Shutdown) state.phase = P::ShuttingDown;
        break;
    case P::Spawning:
        // Only a helper that reports ready clears the failure count. After three failures with
        // waits of 1, 2 and 4 seconds, a Ready followed by an exit waits 1 second again, whereas a
        // helper that dies before Ready would wait 8.
        if (event == StepEvent::Ready) state.phase = P::Running, state.consecutive_failures = 0;
        else if (event == StepEvent::Exited) back_off();
        else if (event == StepEvent::Shutdown) state.phase = P::ShuttingDown, action = StepAction::Kill;
        break;
    case P::Running:
        if (event == StepEvent::Exited) back_off();
        else if (event == StepEvent::Shutdown) state.phase = P::ShuttingDown, action = StepAction::Kill;
        break;
    // Exited is ignored here, so one lost helper cannot be counted as two failures.
    case P::BackingOff:
        if (event == StepEvent::BackoffElapsed) state.phase = P::Spawning, action = StepAction::Spawn;
        else if (event == StepEvent::Shutdown) state.phase = P::ShuttingDown;
        break;
    // Final: no event leads out of this phase.
    case P::ShuttingDown: break;
    }
    const bool announce = state.phase != before.phase ||
                          (state.phase == P::BackingOff && (state.attempt != before.attempt || state.wait != before.wait));
    return {action, announce};
}

Json driver_status_payload(const SupervisorState& state)
{
    Json payload{{"phase", phase_word(state.phase)}};
    // The attempt number outlives the back-off in the state, so it is reported only in this phase.
    // A second failure in a row gives attempt 2 and wait_ms 2000.
    if (state.phase == SupervisorPhase::BackingOff) {
        payload["attempt"] = state.attempt;
        payload["wait_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(state.wait).count();
    }
    return payload;
}

std::expected<void, std::string> send_driver_command(BleBridgeState& state, DriverCommand command)
{
    // Held across the check and the send, so start_bridge_supervisor() cannot replace the sender
    // between the two.
    std::lock_guard guard(state.driver_tx_lock);
    if (!state.driver_tx) return std::unexpected(std::string("BLE driver not running"));
    if (!state.driver_tx->send(std::move(command)))
        return std::unexpected(std::string("Failed to send driver command: channel closed"));
    return {};
}

// Only queues the line; the stdin writer does the writing, so a helper that has stopped reading
// does not block the caller. With no bridge state the line is dropped without a log entry.
void deliver_helper_line(const BridgeApp& app, std::string_view line)
{
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return;
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    std::string failure;
    {
        // Keeps the channel from being reset or replaced between the check, the count and the
        // send. The failure text is logged after the lock is released.
        std::lock_guard guard(bridge->helper_stdin_lock);
        if (!bridge->helper_stdin) failure = "BLE helper not running";
        else if (const std::size_t waiting = bridge->helper_stdin->queued(); waiting >= kHelperInputCap)
            failure = fmt::format("helper input is full: {} lines wait for a helper that does not read them", waiting);
        else if (!bridge->helper_stdin->send(std::move(whole))) failure = "Failed to write to ble-helper: channel closed";
    }
    if (!failure.empty()) kSupervisorLog.error("helper send failed: {}", failure);
}

// The answer can be outdated once the lock is released, except on the supervisor's thread, where
// spawn() advances the generation. A missing bridge state counts as not current.
bool is_current_helper(const BridgeApp& app, std::uint64_t generation)
{
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return false;
    std::lock_guard guard(bridge->connection_lock);
    return bridge->connection.helper_generation == generation;
}

std::string build_set_pin_line(const std::optional<PairedDevice>& device)
{
    if (!device) return R"({"type":"set_pin","device_id":null})";
    // The library escapes quotes and other special characters in the name and writes the keys
    // sorted, so "type" comes last here but first in the literal above; receivers must go by key.
    return Json{{"type", "set_pin"}, {"device_id", device->id}, {"name", device->name}}.dump();
}

// Callbacks that are not set are skipped. Both run before capabilities_lock is taken, so they may
// use that lock themselves. No event is sent; callers who want the windows told use
// reset_phone_capabilities().
void reset_companion_session(BleBridgeState& state)
{
    if (auto reset = state.seam(&BridgeSeams::reset_session)) reset();
    state.pairing_generation.fetch_add(1);
    if (auto clear = state.seam(&BridgeSeams::clear_expected_clip)) clear();
    std::lock_guard guard(state.capabilities_lock);
    state.phone_capabilities.reset();
}

void reset_phone_capabilities(const BridgeApp& app, BleBridgeState& state)
{
    {
        std::lock_guard guard(state.capabilities_lock);
        state.phone_capabilities.reset();
    }
    // Sent after the lock is released, so a listener may read the capabilities, and sent even if
    // they were already empty.
    app.events->emit("companion:capabilities", Json{{"capabilities", Json::array()}});
}

void emit_voice_transport(const BridgeApp& app, const VoiceTransport& voice)
{
    app.events->emit("companion:voice_transport", serialize_voice_transport(voice));
}

std::thread start_bridge_supervisor(const BridgeApp& app, BleBridgeState& state, SupervisorOptions options)
{
    auto [tx, rx] = sidecar::make_channel<DriverCommand>();
    {
        std::lock_guard guard(state.driver_tx_lock);
        // Stored before the thread starts, so a command posted as soon as this function returns
        // waits in the channel and is not refused.
        state.driver_tx.emplace(tx);
    }
    // The lambda is mutable because it moves its captures into the supervisor, which is built on
    // the new thread. The app value is copied but refers to the registry and event sink, which
    // must outlive this thread and the helper threads it starts.
    return std::thread([counted = std::make_shared<CountedThread>(), app, options = std::move(options), self = std::move(tx),
                        commands = std::move(rx)]() mutable {
        Supervisor supervisor(app, std::move(options), std::move(self), std::move(commands));
        supervisor.run();
    });
}

void start_companion_bridge(app::StateRegistry& states, app::EventSink& events)
{
    auto bridge = states.try_get<BleBridgeState>();
    if (!bridge) {
        std::fprintf(stderr, "the companion bridge state is not registered\n");
        std::abort();
    }
    // Detached, so nobody can join it: states and events have to stay alive until the supervisor
    // and its helper threads have ended.
    start_bridge_supervisor(BridgeApp{&states, &events}, *bridge).detach();
}

// A momentary count. Zero is lasting only once the supervisor has ended, since a live one can
// start further reader threads.
std::size_t bridge_threads_running() { return g_bridge_threads.load(); }

} // namespace corvane::ble_bridge
