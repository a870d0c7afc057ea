#pragma once
// The inference engine's application-wide state: the child and its channels,
// its run state, the one-permit generation gate, the bookkeeping that lets a
// cancel find its generation, the crash breaker and what the engine said
// about itself. It starts with no engine.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "sidecar/channel.h"
#include "sidecar/engine_process.h"
#include "sidecar/engine_streams.h"
#include "sidecar/infer_protocol.h"
#include "sidecar/model_runtime.h"

namespace corvane::sidecar {

enum class SidecarRunState { Stopped, Starting, Running, Crashed, Cooldown };
const char* run_state_log_name(SidecarRunState state);
const char* run_state_json_name(SidecarRunState state);

struct SidecarProcess {
    std::shared_ptr<ChildProcess> child;
    std::optional<Sender<std::string>> request_tx;
    std::optional<Sender<InferResponse>> response_tx;
    std::optional<Receiver<InferResponse>> response_rx;
    std::uint64_t reader_generation = 0;
    std::optional<ModelRuntime> running_runtime;
    SidecarRunState run_state = SidecarRunState::Stopped;
};

struct GenerationQueue {
    static constexpr std::size_t kLimit = 64;
    // Ids cancelled before their generation began, newest last; the oldest
    // gives way when a 65th comes. Their generations fail at once.
    std::deque<std::string> pending_cancels;
    std::deque<std::string> finished_ids;
    // The generation most recently begun (its id may be none); none before
    // the first one of the process.
    std::optional<std::optional<std::string>> current;
    std::uint8_t current_flag = 0; // 0 running, 1 cancel requested, 2 final reply seen, 3 ended without one
};

struct CrashBreaker {
    std::vector<std::chrono::steady_clock::time_point> crash_times;
    std::optional<std::chrono::steady_clock::time_point> cooldown_until;
    std::optional<std::chrono::steady_clock::time_point> last_trip;
    std::uint64_t cooldown_secs = 0;
};

struct SystemMetricsReading {
    std::chrono::steady_clock::time_point taken;
    std::uint64_t ram_total_bytes = 0;
    std::uint64_t ram_available_bytes = 0;
    std::uint64_t swap_used_bytes = 0;
    std::optional<std::uint64_t> process_rss_bytes;
};

// What the supervisor takes from its surroundings; tests replace these.
struct EngineSettings {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The monotonic clock of the crash breaker and its cooldown.
    Clock now = [] { return std::chrono::steady_clock::now(); };
    // The engine executable: beside the running executable unless set.
    std::optional<std::filesystem::path> engine_folder;
    // The engine's pid file lives here (the data folder unless set).
    std::optional<std::filesystem::path> pid_folder;
    std::chrono::milliseconds hello_deadline{60'000};
    std::chrono::milliseconds ping_deadline{5'000};
    std::chrono::milliseconds reply_silence_limit{120'000};
    std::chrono::milliseconds cancel_grace{3'000};
    std::chrono::milliseconds stop_grace{500};
    // Runs in a start once the engine is installed, before its ping: tests
    // take the reply channel here, as a waiter racing the start would.
    std::function<void()> before_ping;
};

struct SidecarProcessState : std::enable_shared_from_this<SidecarProcessState> {
    static constexpr std::size_t kStderrTailLines = StderrTail::kLines;

    EngineSettings settings;

    std::timed_mutex start_lock;
    // Held by a model deletion from before its download check to its end,
    // so that the engine is not started or cancelled under it.
    std::mutex control_lock;
    std::shared_ptr<StderrTail> stderr_tail = std::make_shared<StderrTail>();

    std::mutex process_lock;
    SidecarProcess process;

    std::counting_semaphore<1> generation_gate{1};

    std::mutex stream_request_id_lock;
    std::optional<std::string> stream_request_id;

    std::mutex generation_queue_lock;
    GenerationQueue generation_queue;

    std::atomic<std::uint64_t> stop_epoch{0};

    std::mutex crash_breaker_lock;
    CrashBreaker crash_breaker;

    std::mutex metrics_cache_lock;
    std::optional<SystemMetricsReading> metrics_cache;

    std::mutex backend_lock;
    std::optional<std::string> selected_backend;
    std::mutex gpu_lock;
    std::optional<bool> gpu;
    std::mutex device_lock;
    std::optional<std::string> device;

    std::atomic<std::uint32_t> pid{0};
    std::atomic<float> tokens_per_sec{0.0f};
    std::atomic<bool> cpu_fallback_seen{false};
};

} // namespace corvane::sidecar
