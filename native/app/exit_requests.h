#pragma once
// How a command asks the application to end. The shell registers its own
// implementation as a state object (ending its event loop with the status);
// a process without one (tests, benchmarks) has nothing to end.
namespace corvane::app {

class ExitRequests {
public:
    virtual ~ExitRequests() = default;
    virtual void request_exit(int status) = 0;
};

} // namespace corvane::app
