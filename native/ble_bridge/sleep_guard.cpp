#include "ble_bridge/sleep_guard.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "app/event_sink.h"
#include "app/log.h"
#include "ble_bridge/ble_bridge_state.h"
#include "platform/logind_power_assertions.h"

namespace corvane::ble_bridge {
namespace {

constexpr log::Target kSleepGuardLog{"corvane_lib::ble_bridge"};

} // namespace

void acquire_sleep_guard(const BridgeApp& app, BleBridgeState& bridge)
{
    std::optional<std::string> announce;
    {
        SleepGuard& guard = bridge.sleep_guard;
        std::lock_guard hold(guard.lock);
        if (guard.state == SleepGuard::State::Held) return;
        if (!guard.assertions) guard.assertions = platform::logind_power_assertions();
        auto taken = guard.assertions->create(platform::AssertionKind::PreventIdleSleep, kSleepGuardReason);
        if (taken) {
            guard.state = SleepGuard::State::Held;
            guard.id = *taken;
            announce = "held";
        } else {
            kSleepGuardLog.warn("sleep-guard acquisition failed: {}", taken.error());
            if (guard.state != SleepGuard::State::Failed) announce = "failed";
            guard.state = SleepGuard::State::Failed;
        }
    }
    if (announce && app.events) app.events->emit("companion:sleep_guard", nlohmann::json{{"status", *announce}});
}

void release_sleep_guard(BleBridgeState& bridge)
{
    SleepGuard& guard = bridge.sleep_guard;
    std::lock_guard hold(guard.lock);
    if (guard.state == SleepGuard::State::Held && guard.assertions) guard.assertions->release(guard.id);
    guard.state = SleepGuard::State::None;
    guard.id = 0;
}

std::string sleep_guard_word(BleBridgeState& bridge)
{
    std::lock_guard hold(bridge.sleep_guard.lock);
    switch (bridge.sleep_guard.state) {
    case SleepGuard::State::Held: return "held";
    case SleepGuard::State::Failed: return "failed";
    case SleepGuard::State::None: break;
    }
    return "none";
}

} // namespace corvane::ble_bridge
