#pragma once
// Building the application context on a thread of its own with a large
// stack: the generated tables are big, and the main thread's stack is not
// where they should be built.
#include <cstddef>
#include <functional>
#include <memory>

#include "config/app_context.h"

namespace corvane::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024; // 8 MiB

// Runs `make` on a new thread with a stack of `stack_bytes` and joins it.
// Exits the process with status 101 when the thread cannot be created
// ("unable to create thread with 8MiB stack: ...") or when `make` throws (one
// line on standard error).
std::unique_ptr<AppContext> build_app_context_with(const std::function<AppContext()>& make,
                                                   std::size_t stack_bytes = kContextStackBytes);

} // namespace corvane::app
