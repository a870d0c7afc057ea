#pragma once
// Runs the system's audio converter (ffmpeg) as a child of ours: no shell,
// its input and output on /dev/null, its error output captured up to a cap
// and never logged, forked from the thread that lives as long as the
// application so that it dies with us, and killed past its time limit.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::audio {

struct ConverterRun {
    enum class End { Exited, TimedOut } end = End::Exited;
    int status = 0;     // as waitpid reports it
    std::string error;  // the first `error_cap` bytes of its error output
    bool cut = false;   // more error output came than was kept
};

// Starts `program` with `arguments` and waits for it at most `limit`. The
// failure is the system's reason when it could not be started.
std::expected<ConverterRun, std::string> run_converter(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments,
                                                       std::chrono::milliseconds limit, std::size_t error_cap);

} // namespace corvane::audio
