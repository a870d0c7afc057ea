#pragma once
// Light or dark chrome through GTK: the header bar and the menu bar take the
// dark variant of the GTK theme while the application prefers it
// ("gtk-application-prefer-dark-theme" on the screen's GtkSettings). WebKit
// reads the same setting for the page's "prefers-color-scheme", so giving the
// choice back to the desktop also lets a page that follows the system see the
// desktop's own preference again.
#include <functional>

#include "platform/window_appearance.h"

namespace corvane::shell {

class GtkWindowAppearance final : public platform::WindowAppearance {
public:
    // `surfaces` paints the windows' own background, which shows behind the
    // menu bar, in the look now in effect (true: dark).
    explicit GtkWindowAppearance(std::function<void(bool dark)> surfaces) : surfaces_(std::move(surfaces)) {}

    // On the GTK main thread.
    void prefer_dark(std::optional<bool> dark) override;

private:
    std::function<void(bool)> surfaces_;
};

// What the desktop asks of applications now, as WebKit reads it for the
// page's "prefers-color-scheme" (the application's own request included).
bool desktop_prefers_dark();

} // namespace corvane::shell
