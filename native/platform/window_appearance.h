#pragma once
// The look the desktop gives the application's own chrome around the page
// (the title bar and the menu bar): light, dark, or the desktop's own choice.
#include <optional>

namespace corvane::platform {

class WindowAppearance {
public:
    virtual ~WindowAppearance() = default;
    // true: dark chrome; false: light chrome; nullopt: whatever the desktop
    // itself prefers, as if the application had never asked.
    virtual void prefer_dark(std::optional<bool> dark) = 0;
};

} // namespace corvane::platform
