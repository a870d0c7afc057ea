#pragma once
#include <atomic>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "app/exit_requests.h"

namespace corvane::shell {

// A request to end the application: the event loop ends with the requested
// status, unless the application's run-event rule prevents it. May be called
// from any thread.
class GtkExitRequests final : public app::ExitRequests {
public:
    // `may_end` decides on the main thread, given the requested code.
    GtkExitRequests(GtkApplication* application, std::function<bool(int)> may_end)
        : application_(application), may_end_(std::move(may_end))
    {
    }
    void request_exit(int status) override;
    void request_restart() override;
    // The status of the exit that was carried out, once one was.
    std::optional<int> requested_status() const;
    // Whether the loop ended for a restart.
    bool restart_requested() const { return requested_status() == app::kRestartExitCode; }

private:
    GtkApplication* application_;
    std::function<bool(int)> may_end_;
    std::atomic<bool> requested_{false};
    std::atomic<int> status_{0};
};

// Starts a new process of this executable (`program` when it is an absolute
// path), detached from this one, with no descriptor of ours beyond the
// standard three. False when it could not.
bool spawn_detached_copy(const char* program);

} // namespace corvane::shell
