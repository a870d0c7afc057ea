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
    // Held for one read or update of the members below, never across the
    // desktop's call (logind answers over the system bus, in its own time).
    std::mutex lock;
    State state = State::None;
    platform::AssertionId id = 0;
    // Raised by every acquire and release: an acquire whose call returns
    // after a newer request gives back what it got and changes nothing.
    std::uint64_t generation = 0;
    // An acquire's call is under way: a second open waits for no second lock.
    bool acquiring = false;
    // The desktop's inhibitor; logind's when none was given before the first
    // open (tests give their own).
    std::shared_ptr<platform::PowerAssertions> assertions;
};

// Takes the lock unless one is held or being taken. "companion:sleep_guard"
// tells the windows {"status":"held"} when it was taken, {"status":"failed"}
// when the desktop refused it (once: a guard that had failed already stays
// quiet). A release while the desktop is still answering wins: the lock it
// then gives is handed back at once and nothing is told.
void acquire_sleep_guard(const BridgeApp& app, BleBridgeState& bridge);
// Gives the lock back when one is held; the guard reads "none" afterwards,
// also after a failure or while an acquire is under way. No event.
void release_sleep_guard(BleBridgeState& bridge);
// "held", "none" or "failed", as companion_status reports it.
std::string sleep_guard_word(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
