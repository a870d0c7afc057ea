#include "shell/gtk_exit_requests.h"

#include <spawn.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/log.h"

extern char** environ;

namespace corvane::shell {

void GtkExitRequests::request_exit(int status)
{
    struct Job {
        GtkExitRequests* self;
        int status;
    };
    // The loop is ended from the main thread, whichever thread asked, and
    // only once what is already queued (such as the asking command's own
    // reply) has gone out.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
            auto& job = *static_cast<Job*>(data);
            if (job.self->may_end_ && !job.self->may_end_(job.status)) return G_SOURCE_REMOVE;
            job.self->status_.store(job.status);
            job.self->requested_.store(true);
            g_application_quit(G_APPLICATION(job.self->application_));
            return G_SOURCE_REMOVE;
        },
        new Job{this, status}, [](gpointer data) { delete static_cast<Job*>(data); });
}

void GtkExitRequests::request_restart() { request_exit(app::kRestartExitCode); }

std::optional<int> GtkExitRequests::requested_status() const
{
    if (!requested_.load()) return std::nullopt;
    return status_.load();
}

bool spawn_detached_copy(const char* program)
{
    // The executable as it was found at start, given as an absolute path:
    // an update installed on the way out has swapped the application folder
    // since, and /proc/self/exe now names the old executable, removed with
    // the old folder. Otherwise the running executable itself, even when it
    // was started by a relative name from another folder.
    std::string self(4096, '\0');
    ssize_t length = program != nullptr && program[0] == '/' ? -1 : ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) self.resize(static_cast<std::size_t>(length));
    else self = program;

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the new copy outlives this process and is not
    // ended with its terminal or process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {self.data(), nullptr};
    pid_t child = 0;
    // Every descriptor the application opens is close-on-exec, the instance
    // lock included, so the copy inherits none of them.
    int failed = posix_spawn(&child, self.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        log::error("corvane_lib::app_exit", "[app_exit] could not start Corvane again: error {}", failed);
        return false;
    }
    return true;
}

} // namespace corvane::shell
