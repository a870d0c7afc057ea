/*
 * Keeps one desktop inhibitor per window label in a map that the page's command, the release for
 * one window and the release at exit share. Taking and giving back for one window both run through
 * set_keep_screen_awake, which holds the state's lock from the lookup to the change of the map. A
 * label is in the map only while its inhibitor is held, so a repeated request or release changes
 * nothing.
 */
#include "app/keep_awake.h"

#include <fmt/format.h>

#include "base/log.h"
#include "commands/command_table.h"

namespace corvane::app {
namespace {

constexpr log::Target kKeepAwakeLog{"corvane_lib::keep_awake"};

} // namespace

std::expected<void, std::string> set_keep_screen_awake(KeepAwakeState& state, std::string_view window, bool awake)
{
    std::lock_guard lock(state.lock);
    auto held = state.held.find(window);
    if (!awake) {
        if (held == state.held.end()) return {};
        state.assertions->release(held->second);
        state.held.erase(held);
        kKeepAwakeLog.info("[keep-awake] released for window {}", window);
        return {};
    }
    if (held != state.held.end()) return {};
    auto taken = state.assertions->create(platform::AssertionKind::KeepDisplayAwake, kKeepAwakeReason);
    if (!taken) {
        // Nothing has entered the map yet, so the window's next request asks the desktop again.
        kKeepAwakeLog.warn("[keep-awake] the desktop refused to keep the screen awake: {}", taken.error());
        return std::unexpected(fmt::format("Corvane couldn't keep the screen awake ({}). Change the computer's "
                                           "power settings so that the screen stays on while you record.",
                                           taken.error()));
    }
    state.held.emplace(std::string(window), *taken);
    kKeepAwakeLog.info("[keep-awake] held for window {}", window);
    return {};
}

void release_keep_awake(KeepAwakeState& state, std::string_view window) { (void)set_keep_screen_awake(state, window, false); }

void release_all_keep_awake(KeepAwakeState& state)
{
    std::lock_guard lock(state.lock);
    for (const auto& [window, id] : state.held) state.assertions->release(id);
    state.held.clear();
}

void register_keep_awake_commands(commands::CommandTable& table)
{
    table.bind("set_keep_screen_awake", commands::Mode::Thread, commands::arg<bool>("awake"), commands::calling_webview,
               commands::state<KeepAwakeState>("state"),
               [](bool awake, commands::CallingWebview window, KeepAwakeState& state) {
                   // The label comes from the calling web view, not from an argument, so a page
                   // changes only its own window's hold.
                   return set_keep_screen_awake(state, window.label, awake);
               });
}

} // namespace corvane::app
