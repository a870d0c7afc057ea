#pragma once
// Starting a helper program of our own as a child process: its standard
// input, output and error on the descriptors given, nothing else of this
// process open in it (the instance lock, the databases), and every signal
// unblocked and at its default.
#include <sys/types.h>

#include <expected>
#include <filesystem>

namespace corvane::platform {

// The child's pid, or the error number of the failed start. A negative
// `error` makes the child's standard error /dev/null.
std::expected<pid_t, int> spawn_helper(const std::filesystem::path& program, const char* name, int input, int output,
                                       int error);

} // namespace corvane::platform
