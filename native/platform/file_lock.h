#pragma once
// Advisory whole-file locks (flock), used for the single-instance lock.
#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace corvane::platform {

struct FileLocked {
    int descriptor; // held until closed
};
struct FileLockBusy {};
struct FileLockFailed {
    std::string error;
};
using FileLockOutcome = std::variant<FileLocked, FileLockBusy, FileLockFailed>;

// Creates the folder if needed, opens (creating, never truncating) the file
// and tries up to `tries` times, `interval` apart, to take an exclusive
// non-blocking lock. Busy when another process kept it for every try.
FileLockOutcome try_lock_file(const std::filesystem::path& folder, const std::string& name, int tries,
                              std::chrono::milliseconds interval);

} // namespace corvane::platform
