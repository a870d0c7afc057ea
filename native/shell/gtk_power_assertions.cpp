#include "shell/gtk_power_assertions.h"

#include <string>

#include "shell/command_queue.h"

namespace corvane::shell {

std::expected<platform::AssertionId, std::string> GtkPowerAssertions::create(platform::AssertionKind kind,
                                                                             std::string_view reason)
{
    const auto flags = kind == platform::AssertionKind::KeepDisplayAwake ? GTK_APPLICATION_INHIBIT_IDLE
                                                                         : GTK_APPLICATION_INHIBIT_SUSPEND;
    const std::string text(reason);
    guint cookie = 0;
    run_on_main_thread_and_wait([&] {
        // The window lets the session manager name the one asking.
        cookie = gtk_application_inhibit(application_, gtk_application_get_active_window(application_), flags,
                                         text.c_str());
    });
    // GTK answers 0 when neither a session manager nor the inhibit portal
    // took the request; it says nothing more.
    if (cookie == 0) return std::unexpected(std::string("the desktop has no session manager that takes inhibitors"));
    return cookie;
}

void GtkPowerAssertions::release(platform::AssertionId id)
{
    run_on_main_thread_and_wait([&] { gtk_application_uninhibit(application_, id); });
}

} // namespace corvane::shell
