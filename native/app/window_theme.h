#pragma once
// The window's chrome follows the page's theme. The page reports its theme
// preference through `set_window_theme` whenever it changes: "light" and
// "dark" ask the desktop for that look, "system" gives the choice back to the
// desktop, whose preference the page then follows as well. A window also
// starts in the look of the theme its page will show (see the shell).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_appearance.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

enum class ThemePreference { Light, Dark, System };

// "light", "dark" or "system", exactly; anything else is no preference.
std::optional<ThemePreference> parse_theme_preference(std::string_view text);

// Asks the desktop for the chrome that goes with the preference.
void apply_theme_preference(platform::WindowAppearance& appearance, ThemePreference preference);

struct WindowThemeState {
    explicit WindowThemeState(std::shared_ptr<platform::WindowAppearance> appearance)
        : appearance(std::move(appearance))
    {
    }

    std::shared_ptr<platform::WindowAppearance> appearance;
};

// The body of `set_window_theme`; an unknown theme changes nothing.
std::expected<void, std::string> set_window_theme(WindowThemeState& state, std::string_view theme);

void register_window_theme_commands(commands::CommandTable& table);

} // namespace corvane::app
