#pragma once
#include <atomic>
#include <optional>

#include <gtk/gtk.h>

#include "app/exit_requests.h"

namespace corvane::shell {

// A command's request to end the application: the event loop ends with the
// requested status. May be called from any thread.
class GtkExitRequests final : public app::ExitRequests {
public:
    explicit GtkExitRequests(GtkApplication* application) : application_(application) {}
    void request_exit(int status) override;
    // The status of the exit that was asked for, once one was.
    std::optional<int> requested_status() const;

private:
    GtkApplication* application_;
    std::atomic<bool> requested_{false};
    std::atomic<int> status_{0};
};

} // namespace corvane::shell
