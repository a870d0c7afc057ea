#pragma once
// Starting a helper engine: find its executable beside ours, start it with
// three pipes, and read its greeting ("hello" with the protocol version it
// speaks) within a deadline.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace corvane::sidecar {

using platform::UniqueFd;

// A child process; its exit status is collected once and remembered, so
// that every holder sees the same outcome.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess();
    pid_t pid() const { return pid_; }
    // The wait status when the child has ended, without waiting.
    std::optional<int> try_wait();
    // Waits at most `limit` for the child to end.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    int wait();
    // SIGKILL unless the child has been reaped already.
    void kill();

private:
    std::mutex lock_;
    pid_t pid_;
    std::optional<int> status_;
};

// Lines of a child's output. A line longer than `max_line` bytes is cut
// there and the rest of it dropped, with a log line; a line that is not
// valid UTF-8 is a read error.
class LineReader {
public:
    static constexpr std::size_t kDefaultMaxLine = std::size_t{8} << 20;
    explicit LineReader(UniqueFd fd, std::size_t max_line = kDefaultMaxLine) : fd_(std::move(fd)), max_line_(max_line) {}
    LineReader(LineReader&&) noexcept = default;

    enum class Status { Line, End, TimedOut };
    struct Result {
        Status status;
        std::string line;
    };
    // The next line without its end ("\n" or "\r\n"); End at end of stream or
    // on a read error.
    Result next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    int fd() const { return fd_.get(); }

private:
    bool fill(std::optional<std::chrono::steady_clock::time_point> deadline, bool& timed_out);

    UniqueFd fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
};

enum class SidecarRole { LlamaCpp, Mlx, Audio, BleHelper };

struct SpawnedSidecar {
    std::shared_ptr<ChildProcess> child;
    UniqueFd stdin_fd;
    UniqueFd stderr_fd;
    LineReader stdout_lines;
};

struct SidecarHello {
    std::uint8_t protocol_version = 0;
    std::optional<std::string> selected_backend;
    std::optional<std::string> device;
    std::optional<bool> gpu;
};

struct HandshakeTimedOut {
    std::uint64_t seconds;
};
struct HandshakeNone {};
struct HandshakeNotHello {
    std::string got;
};
struct HandshakeVersionMismatch {
    std::uint8_t expected;
    std::uint8_t reported;
};
struct HandshakeSidecarError {
    std::string message;
};
struct HandshakeExitedDuringStartup {
    int status;
};
using SidecarHandshakeError = std::variant<HandshakeTimedOut, HandshakeNone, HandshakeNotHello, HandshakeVersionMismatch,
                                           HandshakeSidecarError, HandshakeExitedDuringStartup>;

// The refusal of the MLX runtime: it needs Apple silicon, and this build is
// for another processor.
std::string mlx_unsupported_text();

// The executable of the role in `folder` (the running executable's folder
// when none is given); the MLX role is refused before anything is looked at.
std::expected<std::filesystem::path, std::string> resolve_sidecar_binary(
    SidecarRole role, std::optional<std::filesystem::path> folder = std::nullopt);

// Starts the executable with no arguments, the inherited environment plus
// `variable`, and three pipes. The child is sent SIGKILL when this process
// dies (its descriptors are closed on exec, so no other child inherits them).
// Runs `fork_child` (which forks and returns the child's pid) on the one
// thread that lives as long as the application, so that a child's
// PR_SET_PDEATHSIG fires when the application ends and not when the thread
// that happened to start it does.
pid_t fork_on_lasting_thread(const std::function<pid_t()>& fork_child);

std::expected<SpawnedSidecar, std::string> spawn_sidecar_process(
    const std::filesystem::path& path, std::string_view name,
    std::optional<std::pair<std::string, std::string>> variable = std::nullopt);

std::expected<SidecarHello, SidecarHandshakeError> read_sidecar_hello(LineReader& reader, std::string_view name,
                                                                    std::uint8_t expected_version,
                                                                    std::chrono::milliseconds deadline);

SidecarHandshakeError wait_sidecar_exit(ChildProcess& child, SidecarHandshakeError error);
std::string fmt_handshake_error(std::string_view name, const SidecarHandshakeError& error);
std::string describe_exit_status(int wait_status, bool during_startup);

// The first `limit` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t limit);

} // namespace corvane::sidecar
