#pragma once
// The inference engine's application-wide state. It starts with no engine:
// no child process and so no pipes, nothing pending, nothing measured. The
// inference runtime adds the child, its requests and its measurements.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace corvane::sidecar {

// A running engine: its process and the parent's ends of its three pipes.
struct EngineChild {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

struct SidecarProcessState {
    static constexpr std::size_t kStderrTailLines = 20;

    // Guards the engine's child process (none while no engine runs).
    std::mutex process;
    std::optional<EngineChild> child;

    // The engine's last lines of error output, oldest first, at most
    // kStderrTailLines of them.
    std::mutex stderr_tail_lock;
    std::deque<std::string> stderr_tail;
};

} // namespace corvane::sidecar
