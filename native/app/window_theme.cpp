/*
 * Turns a theme name sent by the page into a request to the desktop. The bound command hands its
 * `theme` argument and the shared WindowThemeState to set_window_theme, which parses the name
 * first and goes on to apply_theme_preference only when it is known.
 */
#include "app/window_theme.h"

#include <fmt/format.h>

#include "commands/command_table.h"

namespace corvane::app {

std::optional<ThemePreference> parse_theme_preference(std::string_view text)
{
    if (text == "light") return ThemePreference::Light;
    if (text == "dark") return ThemePreference::Dark;
    if (text == "system") return ThemePreference::System;
    return std::nullopt;
}

void apply_theme_preference(platform::WindowAppearance& appearance, ThemePreference preference)
{
    switch (preference) {
    case ThemePreference::Light:
        appearance.prefer_dark(false);
        break;
    case ThemePreference::Dark:
        appearance.prefer_dark(true);
        break;
    case ThemePreference::System:
        // An empty value is not the same as false: false asks for the light look, while empty asks
        // for neither.
        appearance.prefer_dark(std::nullopt);
        break;
    }
}

std::expected<void, std::string> set_window_theme(WindowThemeState& state, std::string_view theme)
{
    auto preference = parse_theme_preference(theme);
    if (!preference) return std::unexpected(fmt::format("unknown theme: {}", theme));
    // `state.appearance` is used without a check, so the state must be built with a real object.
    apply_theme_preference(*state.appearance, *preference);
    return {};
}

void register_window_theme_commands(commands::CommandTable& table)
{
    table.bind("set_window_theme", commands::Mode::Thread, commands::arg<std::string>("theme"),
               commands::state<WindowThemeState>("state"),
               [](std::string theme, WindowThemeState& state) { return set_window_theme(state, theme); });
}

} // namespace corvane::app
