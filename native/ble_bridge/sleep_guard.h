#pragma once
// The live session's sleep guard: while a live companion observation is open
// the computer must not fall asleep under it (the phone would lose the link
// mid-session). One idle-sleep lock is held from the open until the close,
// a forget or the exit; the windows learn "held" or "failed" by the event
// "companion:sleep_guard".
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/power_assertions.h"

namespace corvane::ble_bridge {

struct BleBridgeState;
struct BridgeApp;

// What the desktop shows as the cause of the lock.
inline constexpr std::string_view kSleepGuardReason = "Corvane live Companion observation";

struct SleepGuard {
    enum class State { None, Held, Failed };
    // Held across the desktop's calls, so that one open never takes two locks.
    std::mutex lock;
    State state = State::None;
    platform::AssertionId id = 0;
    // The desktop's inhibitor; logind's when none was given before the first
    // open (tests give their own).
    std::shared_ptr<platform::PowerAssertions> assertions;
};

// Takes the lock unless one is held. "companion:sleep_guard" tells the
// windows {"status":"held"} when it was taken, {"status":"failed"} when the
// desktop refused it (once: a guard that had failed already stays quiet).
void acquire_sleep_guard(const BridgeApp& app, BleBridgeState& bridge);
// Gives the lock back when one is held; the guard reads "none" afterwards,
// also after a failure. No event.
void release_sleep_guard(BleBridgeState& bridge);
// "held", "none" or "failed", as companion_status reports it.
std::string sleep_guard_word(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
