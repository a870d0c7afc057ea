// The engine's run state and its announcement, the forced stop, the pid
// file and the request line queue.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/app_identity.h"
#include "inference/engine_supervisor.h"
#include "platform/app_data_dir.h"

namespace corvane::sidecar {

// Gives the capitalised names used in the stderr lines. The switch has no default, so a compiler
// can warn when a new state is added without a name; the return after it is reached only by a
// value outside the enumerators.
const char* run_state_log_name(SidecarRunState state)
{
    switch (state) {
    case SidecarRunState::Stopped: return "Stopped";
    case SidecarRunState::Starting: return "Starting";
    case SidecarRunState::Running: return "Running";
    case SidecarRunState::Crashed: return "Crashed";
    case SidecarRunState::Cooldown: return "Cooldown";
    }
    return "Stopped";
}

// The lowercase names go into the event payload. They are kept apart from the log names, so that
// log wording can change without changing what the page receives.
const char* run_state_json_name(SidecarRunState state)
{
    switch (state) {
    case SidecarRunState::Stopped: return "stopped";
    case SidecarRunState::Starting: return "starting";
    case SidecarRunState::Running: return "running";
    case SidecarRunState::Crashed: return "crashed";
    case SidecarRunState::Cooldown: return "cooldown";
    }
    return "stopped";
}

} // namespace corvane::sidecar

namespace corvane::inference {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

Json state_change_payload(SidecarRunState state, SidecarRunState previous, std::string_view message, bool can_restart,
                          float tokens_per_sec)
{
    // Keys in the order the page documents them.
    nlohmann::ordered_json payload;
    payload["state"] = sidecar::run_state_json_name(state);
    payload["previous_state"] = sidecar::run_state_json_name(previous);
    payload["message"] = std::string(message);
    payload["can_restart"] = can_restart;
    // A rate of exactly 0 is sent as null. Any other rate is built from the text of `format_f32`,
    // because a float stored directly is widened to double: 0.1f would be printed as
    // 0.10000000149011612.
    if (tokens_per_sec == 0.0f) payload["tokens_per_sec"] = nullptr;
    else payload["tokens_per_sec"] = Json::parse(sidecar::format_f32(tokens_per_sec));
    return Json::parse(payload.dump());
}

// Takes the child and the channel ends out of the record (under its lock).
std::shared_ptr<sidecar::ChildProcess> take_child_locked(SidecarProcessState& s)
{
    // The run state and the reader generation are left as they are, so the caller decides what
    // state to record. With `request_tx` gone, `send_infer_request` answers "Sidecar not running"
    // from here on.
    s.process.running_runtime.reset();
    auto child = std::move(s.process.child);
    s.process.child.reset();
    s.process.request_tx.reset();
    s.process.response_tx.reset();
    s.process.response_rx.reset();
    return child;
}

// Returns without waiting for the process to end. The detached thread holds its own reference to
// the child, which keeps the object alive until `wait` has returned.
void kill_and_reap(std::shared_ptr<sidecar::ChildProcess> child)
{
    if (!child) return;
    child->kill();
    std::thread([child] { (void)child->wait(); }).detach();
}

} // namespace

void announce_state_change(app::EventSink& events, SidecarRunState state, SidecarRunState previous,
                           std::string_view message, bool can_restart, float tokens_per_sec)
{
    // By now the new state is stored, so a payload that cannot be built or a sink that throws is
    // only logged and does not fail the caller's state change.
    try {
        events.emit("sidecar-state-change", state_change_payload(state, previous, message, can_restart, tokens_per_sec));
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "[sidecar] emit sidecar-state-change failed: %s\n", fault.what());
    }
}

// Old and new state are swapped in one hold of the lock, so `previous` is exactly the value that
// was replaced. Logging and the event come after the release, so a sink that asks for the current
// state does not meet a lock held here.
void set_sidecar_state(SidecarProcessState& s, app::EventSink& events, SidecarRunState state, std::string_view message,
                       bool can_restart)
{
    SidecarRunState previous;
    {
        std::lock_guard guard(s.process_lock);
        previous = s.process.run_state;
        s.process.run_state = state;
    }
    // A string_view need not end in a zero byte, hence the explicit length.
    std::fprintf(stderr, "[sidecar] state: %s -> %s (%.*s)\n", sidecar::run_state_log_name(previous),
                 sidecar::run_state_log_name(state), static_cast<int>(message.size()), message.data());
    announce_state_change(events, state, previous, message, can_restart, s.tokens_per_sec.load());
}

SidecarRunState current_run_state(SidecarProcessState& s)
{
    // The answer is a snapshot: another thread may change the state as soon as the lock is
    // released.
    std::lock_guard guard(s.process_lock);
    return s.process.run_state;
}

// Compares no generation: whichever engine is installed when the lock is taken is ended. A stop
// that began earlier and must spare a newer engine uses `kill_stopped_engine`.
void kill_sidecar(SidecarProcessState& s)
{
    s.pid.store(0);
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        std::lock_guard guard(s.process_lock);
        child = take_child_locked(s);
    }
    kill_and_reap(std::move(child));
    remove_sidecar_pid_file(s);
}

// Generation and child are read together, so they describe the same engine. The shared pointer
// keeps that child usable after a start has replaced it in the record.
EngineToStop engine_to_stop_locked(SidecarProcessState& s)
{
    return EngineToStop{s.process.reader_generation, s.process.child};
}

void send_shutdown_request(SidecarProcessState& s, const EngineToStop& engine)
{
    // Encoded before the lock to keep the hold short. The request is best effort: a failed
    // encoding, a missing channel or a newer generation ends it silently, and the caller learns
    // nothing.
    auto line = sidecar::encode_infer_request(InferRequest::shutdown());
    std::lock_guard guard(s.process_lock);
    if (s.process.reader_generation != engine.generation) return;
    if (s.process.request_tx && line) (void)s.process.request_tx->send(*line);
}

void kill_stopped_engine(SidecarProcessState& s, const EngineToStop& engine)
{
    // Starts from the child remembered by the stop, so that it is still killed when the generation
    // has moved on and the block below is skipped.
    std::shared_ptr<sidecar::ChildProcess> child = engine.child;
    {
        std::lock_guard guard(s.process_lock);
        if (s.process.reader_generation == engine.generation) {
            // Checked and cleared in one hold of the lock: a start installs
            // its engine (and then writes its pid and pid file) either before,
            // and so changes the generation, or after all of this.
            std::uint32_t own = engine.child ? static_cast<std::uint32_t>(engine.child->pid()) : 0;
            // Clears the pid only if it is still this child's: with child 4321, a stored 4321
            // becomes 0 while a stored 5000 stays.
            if (own != 0) s.pid.compare_exchange_strong(own, 0);
            child = take_child_locked(s);
            remove_sidecar_pid_file(s);
        }
    }
    kill_and_reap(std::move(child));
}

void drop_request_channel(SidecarProcessState& s, std::uint64_t generation)
{
    std::lock_guard guard(s.process_lock);
    // A writer of generation 3 that fails while 4 is live only leaves a log line. On a match only
    // the request channel goes; the child and the run state are untouched.
    if (s.process.reader_generation != generation) {
        std::fprintf(stderr, "[sidecar] stdin write error ignored: stale writer (generation %llu vs live %llu)\n",
                     static_cast<unsigned long long>(generation), static_cast<unsigned long long>(s.process.reader_generation));
        return;
    }
    s.process.request_tx.reset();
}

void stop_sidecar_for_model_removal(SidecarProcessState& s, app::EventSink& events)
{
    // Set before the kill, so that the closing output is met with the state already at Stopped. It
    // is announced even when no engine is installed.
    set_sidecar_state(s, events, SidecarRunState::Stopped, "Stopped to remove model files", true);
    s.pid.store(0);
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        std::lock_guard guard(s.process_lock);
        child = take_child_locked(s);
    }
    if (child) {
        child->kill();
        // Unlike `kill_sidecar`, this waits for the exit, since the caller goes on to remove files
        // the engine may still hold. After 5 seconds it gives up waiting and leaves the reaping to
        // a detached thread.
        if (!child->wait_for(std::chrono::seconds(5))) {
            spdlog::warn("[sidecar] did not exit within 5s of stop; removing its files may fail");
            std::thread([child] { (void)child->wait(); }).detach();
        }
    }
    remove_sidecar_pid_file(s);
}

void engine_exit_cleanup(SidecarProcessState& s)
{
    // Stopped before the kill: the output reader then sees a stop, not a
    // crash, and starts no engine that would outlive the application. A
    // start in progress discards its child on the changed stop epoch.
    s.stop_epoch.fetch_add(1);
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        std::lock_guard guard(s.process_lock);
        s.process.run_state = SidecarRunState::Stopped;
        child = std::move(s.process.child);
        s.process.child.reset();
    }
    // The wait is bounded so that a slow engine cannot hold up the application's exit for more
    // than about 2 seconds. No state event is sent on this path.
    if (child) {
        child->kill();
        (void)child->wait_for(std::chrono::seconds(2));
        remove_sidecar_pid_file(s);
    }
}

// Pid file -------------------------------------------------------------------

std::optional<fs::path> pid_file_path(SidecarProcessState& s)
{
    // A configured folder wins over the application data folder. When neither gives a path, the
    // functions that use the file do nothing.
    if (s.settings.pid_folder) return *s.settings.pid_folder / "corvane-infer.pid";
    auto data = platform::app_data_dir(app_identity::get().value_or("com.corvane.app"));
    if (!data) return std::nullopt;
    return *data / "corvane-infer.pid";
}

void write_sidecar_pid_file(SidecarProcessState& s, std::uint32_t pid)
{
    auto path = pid_file_path(s);
    if (!path) return;
    // Our own folder, no link followed, readable by this user only.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Failure is silent: the cost is that a later run finds no pid to clean up. The mode given to
    // `open` counts only when the file is created, so the `fchmod` below also narrows a file that
    // was already there.
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);
    const std::string text = std::to_string(pid);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

void remove_sidecar_pid_file(SidecarProcessState& s)
{
    if (auto path = pid_file_path(s)) ::unlink(path->c_str());
}

std::optional<std::uint32_t> parse_pid_text(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // "+42\n" gives 42. After the sign a digit must follow, so "+-5" and a lone "+" are refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12ab" stops early, and "4294967296" is out of range for 32
    // bits. Both give no pid rather than a partial one.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_sidecar_pid_file(SidecarProcessState& s)
{
    auto path = pid_file_path(s);
    if (!path) return std::nullopt;
    int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Ample for a pid, which has at most ten digits in 32 bits.
    char buffer[64];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    return parse_pid_text(std::string_view(buffer, static_cast<std::size_t>(got)));
}

namespace {

// True only for a live process of this user whose executable is `engine`.
bool is_our_engine(std::uint32_t pid, const fs::path& engine)
{
    // Signalling pid 0 would reach the caller's whole process group, and our own pid would end the
    // application. A value such as 4294967295, which turns negative as a pid_t, fails at the
    // `stat` below because /proc has no such entry.
    if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    struct stat info {};
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
    std::error_code ec;
    std::string exe = fs::read_symlink(proc / "exe", ec).string();
    if (ec) return false;
    // Linux appends this to the link when the executable was unlinked or replaced while running,
    // as an update may do. Without the trim such an engine would not be recognised.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    // The exe link holds a resolved path, so the expected one is resolved too; otherwise a
    // symlinked install folder would never match.
    const fs::path wanted = fs::weakly_canonical(engine, ec);
    return !ec && fs::path(exe) == wanted;
}

} // namespace

// Must run before a new engine's pid is written, or it would find and end that engine. It sends
// SIGTERM without waiting for the exit, and drops the file whether or not a process matched.
void kill_orphaned_engine(SidecarProcessState& s, const fs::path& engine)
{
    if (auto pid = read_sidecar_pid_file(s); pid && is_our_engine(*pid, engine)) {
        std::fprintf(stderr, "[sidecar] killing orphaned process (PID %u)\n", *pid);
        (void)::kill(static_cast<pid_t>(*pid), SIGTERM);
    }
    remove_sidecar_pid_file(s);
}

// Requests ---------------------------------------------------------------------

std::expected<void, std::string> send_infer_request(SidecarProcessState& s, const InferRequest& request)
{
    auto line = sidecar::encode_infer_request(request);
    if (!line) return std::unexpected(line.error());
    std::lock_guard guard(s.process_lock);
    if (!s.process.request_tx) return std::unexpected(std::string("Sidecar not running"));
    // Success means that the line was queued, not that the engine has read it. A later write
    // failure shows up through `drop_request_channel`.
    if (!s.process.request_tx->send(std::move(*line)))
        return std::unexpected(std::string("Failed to write to sidecar: channel closed"));
    return {};
}

} // namespace corvane::inference
