#pragma once
// The supervisor of the inference engine: run states and their announcement,
// the forced stop, the pid file, requests and the reply wait, the start, the
// output reader with its crash breaker, and the bookkeeping of generations.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.h"
#include "downloads/model_catalogue.h"
#include "sidecar/sidecar_process_state.h"

namespace corvane::inference {

using sidecar::InferRequest;
using sidecar::InferResponse;
using sidecar::SidecarProcessState;
using sidecar::SidecarRunState;

inline constexpr const char* kEngineName = "corvane-infer";
inline constexpr const char* kRecoveringText =
    "Local AI is recovering from repeated crashes. Please wait or restart manually.";
inline constexpr const char* kExitedText =
    "Local AI process exited unexpectedly. It will restart automatically on the next request.";
inline constexpr const char* kTimeoutText = "Sidecar response timeout (2 min). The Local AI process was restarted.";
inline constexpr const char* kGenericStartText = "The AI engine couldn't start. Try starting it again.";

// Run state --------------------------------------------------------------
void set_sidecar_state(SidecarProcessState& s, app::EventSink& events, SidecarRunState state, std::string_view message,
                       bool can_restart);
SidecarRunState current_run_state(SidecarProcessState& s);
// The event alone, for callers that changed the state under their own lock.
void announce_state_change(app::EventSink& events, SidecarRunState state, SidecarRunState previous,
                           std::string_view message, bool can_restart, float tokens_per_sec);
// Takes the child and channels out under the lock, kills and reaps the child
// and removes the pid file; the run state is the caller's.
void kill_sidecar(SidecarProcessState& s);
// The engine a stop or a restart is asked to end: the one installed when it
// began (no child when none was). A start may install another engine while
// the stop gives this one its grace period; that one is not touched.
struct EngineToStop {
    std::uint64_t generation = 0;
    std::shared_ptr<sidecar::ChildProcess> child;
};
// Call under the `process` lock.
EngineToStop engine_to_stop_locked(SidecarProcessState& s);
// Asks that engine to exit, if it is still the installed one.
void send_shutdown_request(SidecarProcessState& s, const EngineToStop& engine);
// Ends that engine: while it is still installed, as `kill_sidecar` does;
// once a start has installed a newer one, only the old child is killed and
// reaped, and the newer engine with its channels, pid and pid file stays.
void kill_stopped_engine(SidecarProcessState& s, const EngineToStop& engine);
// An engine whose input can no longer be written takes no more requests: its
// request channel goes. Only while that engine is still the installed one; a
// replaced engine's writer can fail late, when its last line meets the pipe
// of a process the stop has just ended, and the newer engine keeps its own.
void drop_request_channel(SidecarProcessState& s, std::uint64_t generation);
void stop_sidecar_for_model_removal(SidecarProcessState& s, app::EventSink& events);
// The application's exit: the engine is marked stopped first, so that its
// closing output is not taken for a crash, then killed.
void engine_exit_cleanup(SidecarProcessState& s);

// Pid file ----------------------------------------------------------------
std::optional<std::filesystem::path> pid_file_path(SidecarProcessState& s);
void write_sidecar_pid_file(SidecarProcessState& s, std::uint32_t pid);
void remove_sidecar_pid_file(SidecarProcessState& s);
std::optional<std::uint32_t> read_sidecar_pid_file(SidecarProcessState& s);
// Ends an engine left behind by an earlier run, but only when the pid file
// names a process of this user running `engine`; removes the pid file.
void kill_orphaned_engine(SidecarProcessState& s, const std::filesystem::path& engine);
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

// Requests ----------------------------------------------------------------
std::expected<void, std::string> send_infer_request(SidecarProcessState& s, const InferRequest& request);
std::expected<sidecar::Receiver<InferResponse>, std::string> take_response_receiver(SidecarProcessState& s);
void return_response_receiver(SidecarProcessState& s, sidecar::Receiver<InferResponse> receiver);
std::expected<InferResponse, std::string> send_request_and_wait(SidecarProcessState& s, const InferRequest& request);
std::expected<std::uint64_t, std::string> parse_token_count(std::string_view text);

// Generations ---------------------------------------------------------------
std::expected<std::optional<std::string>, std::string> begin_generation(SidecarProcessState& s,
                                                                        const std::optional<std::string>& id);
// A generation whose id was cancelled before it began: the cancel is used up
// and the generation is to fail at once, without taking the gate.
bool take_early_cancel(SidecarProcessState& s, const std::string& id);
bool is_generation_cancelled(SidecarProcessState& s, const std::optional<std::string>& id);
bool mark_generation_done(SidecarProcessState& s, const std::string& id);
void end_generation(SidecarProcessState& s, const std::string& id);
void release_generation(SidecarProcessState& s, const std::optional<std::string>& id);

// Start and supervision -----------------------------------------------------
std::expected<void, std::string> start_engine(SidecarProcessState& s, app::EventSink& events, ModelRuntime runtime);
std::expected<void, std::string> ensure_engine_running(SidecarProcessState& s, app::EventSink& events,
                                                       ModelRuntime runtime);
// The reader of one engine's output; runs on a thread of its own.
void start_engine_stdout_reader(SidecarProcessState& s, app::EventSink& events, sidecar::LineReader output,
                                std::uint64_t generation, sidecar::Sender<InferResponse> replies);

} // namespace corvane::inference
