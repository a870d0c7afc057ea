/*
 * Measures monotonic time from one process-wide origin and runs one-shot timers on the async
 * runtime, offered through a single shared clock object.
 */
#include "ble_bridge/bridge_clock.h"

#include <asio/steady_timer.hpp>

#include "base/async_runtime.h"

namespace corvane::ble_bridge {
namespace {

class SystemBridgeClock final : public BridgeClock {
public:
    std::chrono::nanoseconds now() override { return bridge_clock_now(); }
    void start_timer(std::chrono::nanoseconds delay, std::function<void()> fire) override
    {
        auto timer = std::make_shared<asio::steady_timer>(runtime::async_executor(), delay);
        // The handler's capture keeps the timer alive; otherwise it would be destroyed on return
        // and its wait cancelled.
        timer->async_wait([timer, fire = std::move(fire)](const std::error_code&) { fire(); });
    }
};

} // namespace

std::chrono::nanoseconds bridge_clock_now()
{
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - origin;
}

std::shared_ptr<BridgeClock> system_bridge_clock()
{
    static auto clock = std::make_shared<SystemBridgeClock>();
    return clock;
}

} // namespace corvane::ble_bridge
