#pragma once
// The desktop's idle inhibitor through GTK: the session manager's inhibitor
// (or the desktop portal's, inside a sandbox), asked for on the application's
// behalf and shown by the desktop with its reason.
#include <gtk/gtk.h>

#include "platform/power_assertions.h"

namespace corvane::shell {

class GtkPowerAssertions final : public platform::PowerAssertions {
public:
    explicit GtkPowerAssertions(GtkApplication* application) : application_(application) {}

    // Any thread: the GTK calls run on the main thread.
    std::expected<platform::AssertionId, std::string> create(platform::AssertionKind kind,
                                                             std::string_view reason) override;
    void release(platform::AssertionId id) override;

private:
    GtkApplication* application_;
};

} // namespace corvane::shell
