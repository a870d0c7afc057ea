#pragma once
// The steps of the start-up sequence that need no window system. The shell's
// entry point calls them in this order; each stops the process itself with
// the documented exit status when it fails.
#include <memory>
#include <string>

#include "config/app_context.h"
#include "base/state_registry.h"

namespace corvane::app {

// Builds the application context on a thread with an 8 MiB stack and joins
// it; exits with status 101 when the thread cannot be created or panics.
std::unique_ptr<AppContext> build_app_context();

// Refuses a release build under the development identifier (exit status 1),
// then records the identifier for the whole process.
void check_and_record_identity(const AppContext& context);

// Starts logging with the product's configuration. Returns false with a
// reason when the log folder cannot be used.
struct LoggingStart {
    bool ok = true;
    std::string error;
};
LoggingStart start_logging(const AppContext& context);

// Creates the twelve application-wide state objects, in their order.
void register_state_objects(StateRegistry& states);

} // namespace corvane::app
