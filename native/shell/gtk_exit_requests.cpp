#include "shell/gtk_exit_requests.h"

namespace corvane::shell {

void GtkExitRequests::request_exit(int status)
{
    status_.store(status);
    requested_.store(true);
    // The loop is ended from the main thread, whichever thread asked, and
    // only once what is already queued (such as the asking command's own
    // reply) has gone out.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer application) {
            g_application_quit(G_APPLICATION(application));
            return G_SOURCE_REMOVE;
        },
        application_, nullptr);
}

std::optional<int> GtkExitRequests::requested_status() const
{
    if (!requested_.load()) return std::nullopt;
    return status_.load();
}

} // namespace corvane::shell
