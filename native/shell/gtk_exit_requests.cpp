#include "shell/gtk_exit_requests.h"

namespace corvane::shell {

void GtkExitRequests::request_exit(int status)
{
    status_.store(status);
    requested_.store(true);
    // The loop is ended from the main thread, whichever thread asked.
    g_main_context_invoke(
        nullptr,
        [](gpointer application) {
            g_application_quit(G_APPLICATION(application));
            return G_SOURCE_REMOVE;
        },
        application_);
}

std::optional<int> GtkExitRequests::requested_status() const
{
    if (!requested_.load()) return std::nullopt;
    return status_.load();
}

} // namespace corvane::shell
