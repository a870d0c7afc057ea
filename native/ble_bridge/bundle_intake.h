#pragma once
// The way into the bundle puller: every event goes through send_puller_event,
// which checks its token, starts the puller's two threads on first use (the
// puller itself and its 5-second ticker) and posts the event. The puller
// thread handles one event at a time under the puller's lock and carries out
// the actions after releasing it: helper lines, sealed "send_bundle"
// messages to the phone, events to the windows and log lines.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ble_bridge/bundle_puller.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge {

struct BleBridgeState;
struct BridgeApp;

// The puller's event channel and its two threads. They live as long as the
// bridge state that holds this; its end stops the ticker, closes the channel
// and waits for both.
class PullerIntake {
public:
    PullerIntake() = default;
    PullerIntake(const PullerIntake&) = delete;
    PullerIntake& operator=(const PullerIntake&) = delete;
    ~PullerIntake();

    // Posts the event, starting the threads first when there are none yet.
    void post(const BridgeApp& app, BleBridgeState& bridge, PullerEvent event);

private:
    void run_ticker(sidecar::Sender<PullerEvent> tx);

    std::mutex lock_;
    std::optional<sidecar::Sender<PullerEvent>> tx_;
    std::thread puller_;
    std::thread ticker_;
    std::mutex stop_lock_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;
    // Events still queued when the bridge state goes are not handled.
    std::atomic<bool> ending_{false};
};

inline constexpr std::chrono::seconds kPullerTickPeriod{5};

// The only way in: events that carry an unsafe token are logged and dropped.
void send_puller_event(const BridgeApp& app, PullerEvent event);

// One event on the puller thread: initialises the puller on first use (the
// data folder, the disposition, the staged files), handles the event and
// carries out its actions.
void puller_step(const BridgeApp& app, BleBridgeState& bridge, const PullerEvent& event);

// {"kind":"request","token":…,"member_id":…,"offset":N}, {"kind":"ack",…}
// or {"kind":"stop",…}: compact, keys in this order.
std::string encode_send_bundle_payload(const PullerAction& action);

// {"type":"l2cap_mode","mode":"bundle","token":…,"member_id":…}.
std::string bundle_mode_line(std::string_view token, std::string_view member_id);
inline constexpr std::string_view kAudioModeLine = R"({"type":"l2cap_mode","mode":"audio"})";

// Plugs the puller into the bridge: the helper's chunk and abort lines, the
// phone's bundle_available and bundle_error, and the supervisor's and live
// session's notices (Reset, Tick, Pause).
void install_bundle_puller_seams(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
