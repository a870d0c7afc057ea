#pragma once
// How the application asks its event loop to end. The shell registers its
// own implementation as a state object; a process without one (tests,
// benchmarks) has nothing to end.
namespace corvane::app {

// The code with which the event loop ends when the application restarts
// itself: the largest signed 32-bit integer.
inline constexpr int kRestartExitCode = 2147483647;

class ExitRequests {
public:
    virtual ~ExitRequests() = default;
    // Asks the event loop to end with this status. Any thread.
    virtual void request_exit(int status) = 0;
    // Asks the event loop to end with the restart code and starts the
    // application again once it has ended. Any thread.
    virtual void request_restart() { request_exit(kRestartExitCode); }
};

} // namespace corvane::app
