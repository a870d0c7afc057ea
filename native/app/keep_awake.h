#pragma once
// "Keep screen awake" while a recording runs. The page holds the web view's
// screen wake lock where the web view grants one; where it does not, the page
// asks the shell through `set_keep_screen_awake`, and the shell holds a
// desktop inhibitor for that window until the page lets go, the page reloads,
// the window closes or the application exits. A window holds one inhibitor at
// most, however often the page asks.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/power_assertions.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

// What the desktop shows as the reason while a recording keeps the screen on.
inline constexpr std::string_view kKeepAwakeReason = "Recording an observation";

struct KeepAwakeState {
    explicit KeepAwakeState(std::shared_ptr<platform::PowerAssertions> assertions)
        : assertions(std::move(assertions))
    {
    }

    std::shared_ptr<platform::PowerAssertions> assertions;
    // Held across the desktop's calls, so that two requests never take two
    // inhibitors for one window.
    std::mutex lock;
    std::map<std::string, platform::AssertionId, std::less<>> held; // by window label
};

// The body of `set_keep_screen_awake`: takes the window's inhibitor when
// `awake` (nothing more when it holds one), gives it back otherwise (nothing
// when it holds none). A refusal of the desktop leaves the window holding none.
std::expected<void, std::string> set_keep_screen_awake(KeepAwakeState& state, std::string_view window, bool awake);

// The window's page went away (a reload, the window closed): its inhibitor, if any, goes with it.
void release_keep_awake(KeepAwakeState& state, std::string_view window);

// Every inhibitor still held; at exit.
void release_all_keep_awake(KeepAwakeState& state);

void register_keep_awake_commands(commands::CommandTable& table);

} // namespace corvane::app
