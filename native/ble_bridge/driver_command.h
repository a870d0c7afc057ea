#pragma once
// The only input of the bridge supervisor: one unbounded, first-in-first-out
// channel that every companion command, the helper's readers, the timers and
// the exit clean-up post to. Posting never waits.
#include <cstdint>
#include <string>
#include <variant>

namespace corvane::ble_bridge {

enum class HelperEventKind { Disconnected, Connected, Ready, Exited };

struct DriverCommand {
    struct Ensure {};
    struct SessionOpened {};
    struct SessionClosed {};
    struct HelperEvent {
        std::uint64_t generation = 0;
        HelperEventKind kind = HelperEventKind::Exited;
        // A failed spawn reports its Exited without a helper of its own.
        bool from_failed_spawn = false;
    };
    struct Shutdown {};
    struct BackoffElapsed {};
    struct WatchdogTick {};
    // One complete helper line without its trailing newline.
    struct Line {
        std::string text;
    };
    std::variant<Ensure, SessionOpened, SessionClosed, HelperEvent, Shutdown, BackoffElapsed, WatchdogTick, Line> body;
};

} // namespace corvane::ble_bridge
