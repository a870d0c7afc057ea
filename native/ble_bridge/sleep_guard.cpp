/*
 * Takes and returns the idle-sleep lock without holding the guard's mutex during the desktop's
 * calls. An acquire notes a ticket, makes the call, then compares the ticket with the current
 * generation to learn whether its result still counts. A release raises the generation, which
 * makes a call still under way give its lock back.
 */
#include "ble_bridge/sleep_guard.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "base/log.h"
#include "ble_bridge/ble_bridge_state.h"
#include "platform/logind_power_assertions.h"

namespace corvane::ble_bridge {
namespace {

constexpr log::Target kSleepGuardLog{"corvane_lib::ble_bridge"};

} // namespace

void acquire_sleep_guard(const BridgeApp& app, BleBridgeState& bridge)
{
    SleepGuard& guard = bridge.sleep_guard;
    std::shared_ptr<platform::PowerAssertions> assertions;
    std::uint64_t ticket = 0;
    bool had_failed = false;
    {
        std::lock_guard hold(guard.lock);
        // A guard that failed before is not stopped here, so a later open tries again.
        if (guard.state == SleepGuard::State::Held || guard.acquiring) return;
        if (!guard.assertions) guard.assertions = platform::logind_power_assertions();
        assertions = guard.assertions;
        // If this ticket is 1 and a release arrives during the call, the generation becomes 2 and
        // the result is discarded below.
        ticket = ++guard.generation;
        guard.acquiring = true;
        had_failed = guard.state == SleepGuard::State::Failed;
    }

    auto taken = assertions->create(platform::AssertionKind::PreventIdleSleep, kSleepGuardReason);

    std::optional<std::string> announce;
    bool superseded = false;
    {
        std::lock_guard hold(guard.lock);
        superseded = guard.generation != ticket;
        // When superseded, the acquiring flag is left alone too, since it may by now belong to a
        // newer acquire.
        if (!superseded) {
            guard.acquiring = false;
            if (taken) {
                guard.state = SleepGuard::State::Held;
                guard.id = *taken;
                announce = "held";
            } else {
                if (!had_failed) announce = "failed";
                guard.state = SleepGuard::State::Failed;
            }
        }
    }
    if (superseded) {
        // Closed (or opened anew) while the desktop answered: this lock is no one's.
        if (taken) assertions->release(*taken);
        return;
    }
    // Each failure that still counts is logged, even when the event stays quiet because the guard
    // had failed before.
    if (!taken) kSleepGuardLog.warn("sleep-guard acquisition failed: {}", taken.error());
    if (announce && app.events) app.events->emit("companion:sleep_guard", nlohmann::json{{"status", *announce}});
}

void release_sleep_guard(BleBridgeState& bridge)
{
    SleepGuard& guard = bridge.sleep_guard;
    std::shared_ptr<platform::PowerAssertions> assertions;
    std::optional<platform::AssertionId> held;
    {
        std::lock_guard hold(guard.lock);
        // Raised even when nothing is held, because an acquire may be waiting for its answer.
        ++guard.generation;
        guard.acquiring = false;
        if (guard.state == SleepGuard::State::Held && guard.assertions) {
            // The shared pointer and the id are copied out, so the release below needs neither the
            // mutex nor the cleared members.
            assertions = guard.assertions;
            held = guard.id;
        }
        guard.state = SleepGuard::State::None;
        guard.id = 0;
    }
    if (held) assertions->release(*held);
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
