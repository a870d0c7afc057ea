#pragma once
// The supervisor of the BLE helper `corvane-ble-helper`: one long-running task
// that spawns, watches, restarts and finally kills the helper, holds the lines
// posted while it is not running, and arms a connect watchdog when a live
// session is opened. Every other party acts through the DriverCommand channel.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/bridge_clock.h"

namespace corvane::ble_bridge {

inline constexpr std::size_t kPendingOutboundCap = 32;
inline constexpr std::chrono::seconds kWatchdogLimit{10};
// Lines waiting for a helper that has stopped reading its input; past this
// a line is dropped (and logged) instead of growing the queue without end.
inline constexpr std::size_t kHelperInputCap = 1024;

enum class SupervisorPhase { Idle, Spawning, Running, BackingOff, ShuttingDown };
std::string_view phase_word(SupervisorPhase phase);

struct SupervisorState {
    SupervisorPhase phase = SupervisorPhase::Idle;
    std::uint32_t attempt = 0;
    std::chrono::nanoseconds wait{0};
    std::uint32_t consecutive_failures = 0;
};

enum class StepEvent { Ensure, Ready, Exited, Shutdown, BackoffElapsed };
enum class StepAction { None, Spawn, Kill, BackOff };

struct StepOutcome {
    StepAction action = StepAction::None;
    // "companion:driver_status" is due.
    bool announce = false;
};

// The restart policy: applies one event to the state (back-off numbers
// included) and says what to do.
StepOutcome supervisor_step(SupervisorState& state, StepEvent event);
// 1, 2, 4, 8, 16, then 30 seconds for the n-th consecutive failure.
std::chrono::seconds backoff_wait(std::uint32_t n);
// The payload of "companion:driver_status".
nlohmann::json driver_status_payload(const SupervisorState& state);

// Posts a command to the supervisor; never waits for the helper.
// "BLE driver not running" when no supervisor channel is stored,
// "Failed to send driver command: channel closed" when the supervisor is gone.
std::expected<void, std::string> send_driver_command(BleBridgeState& state, DriverCommand command);
// Writes one line (a newline is added) to the running helper's stdin channel;
// failures are logged, never returned.
void deliver_helper_line(const BridgeApp& app, std::string_view line);
bool is_current_helper(const BridgeApp& app, std::uint64_t generation);
// {"type":"set_pin","device_id":…,"name":…}, or exactly
// {"type":"set_pin","device_id":null} with no device.
std::string build_set_pin_line(const std::optional<PairedDevice>& device);
// Drops the companion session (through its owner), advances
// pairing_generation, clears the expected clip and the phone capabilities.
void reset_companion_session(BleBridgeState& state);
// Empties the phone capabilities and tells the windows.
void reset_phone_capabilities(const BridgeApp& app, BleBridgeState& state);
// Sends "companion:voice_transport" with the copy.
void emit_voice_transport(const BridgeApp& app, const VoiceTransport& voice);

struct SupervisorOptions {
    // The application's clock when none is given.
    std::shared_ptr<BridgeClock> clock;
    // Where `corvane-ble-helper` is looked for; beside the running
    // executable when none is given.
    std::optional<std::filesystem::path> helper_folder;
};

// Creates the DriverCommand channel, stores its sending end in the bridge
// state (dropping any earlier one) and starts the supervisor, idle, on a
// thread of its own. The application detaches the thread; tests join it
// after posting Shutdown.
std::thread start_bridge_supervisor(const BridgeApp& app, BleBridgeState& state, SupervisorOptions options = {});

// The start after the databases open: the supervisor of the running
// application, detached. The bridge state is registered before the event
// loop runs; its absence here is a programming error that ends the process.
void start_companion_bridge(app::StateRegistry& states, app::EventSink& events);

// How many of the helpers' reader, relay and supervisor threads are still
// running (tests wait for none before their state goes away).
std::size_t bridge_threads_running();

} // namespace corvane::ble_bridge
