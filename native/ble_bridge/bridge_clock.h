#pragma once
// The bridge's clock: monotonic time since a fixed instant of the process,
// and one-shot timers (the restart back-off, the connect watchdog). Tests
// hand the supervisor a clock of their own and move it by hand.
#include <chrono>
#include <functional>
#include <memory>

namespace corvane::ble_bridge {

class BridgeClock {
public:
    virtual ~BridgeClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    // Calls `fire` once, `delay` from now, on some other thread.
    virtual void start_timer(std::chrono::nanoseconds delay, std::function<void()> fire) = 0;
};

// Monotonic time elapsed since a process-wide instant fixed on first use.
std::chrono::nanoseconds bridge_clock_now();

// The clock of the running application (timers on the async runtime).
std::shared_ptr<BridgeClock> system_bridge_clock();

} // namespace corvane::ble_bridge
