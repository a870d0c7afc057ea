#include "audio/clip_conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sidecar/engine_process.h"

namespace corvane::audio {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::expected<ClipContainer, std::string> clip_container(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0) return ClipContainer::Adts;
    if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) return ClipContainer::Mp4;
    return std::unexpected(std::string("voice clip is not AAC audio (neither ADTS nor an MP4 container)"));
}

std::vector<std::string> clip_conversion_arguments(const fs::path& ffmpeg, ClipContainer container, const fs::path& aac,
                                                   const fs::path& wav)
{
    return {ffmpeg.string(),
            "-nostdin",
            "-hide_banner",
            "-loglevel",
            "error",
            "-protocol_whitelist",
            "file",
            "-f",
            container == ClipContainer::Adts ? "aac" : "mov",
            "-i",
            "file:" + fs::absolute(aac).string(),
            "-vn",
            "-ac",
            "1",
            "-ar",
            "16000",
            "-c:a",
            "pcm_f32le",
            "-f",
            "wav",
            // Never write over a file that is already there.
            "-n",
            "file:" + fs::absolute(wav).string()};
}

std::string shortest_duration_text(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return fmt::format("{}ms", ms);
}

namespace {

// `text` as UTF-8, each byte that starts no whole sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += 1;
        }
    }
    return out;
}

std::string_view trim_ascii_space(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

struct Child {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

// Kills the child unless it was reaped, then reaps it; a failure is written
// to standard error only.
void kill_and_reap(Child& child)
{
    if (child.reaped) return;
    std::string failure;
    if (::kill(child.pid, SIGKILL) != 0) failure = std::strerror(errno);
    int status = 0;
    pid_t got;
    do got = ::waitpid(child.pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got == child.pid) {
        child.reaped = true;
        child.status = status;
        return;
    }
    if (failure.empty()) failure = std::strerror(errno);
    fmt::print(stderr, "[voice_clip] failed to kill ffmpeg: {}\n", failure);
}

} // namespace

std::string diagnostics_text(std::string_view kept, bool cut)
{
    std::string text = lossy_utf8(kept);
    if (text.size() > kKeptDiagnosticBytes) {
        std::size_t end = kKeptDiagnosticBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        cut = true;
    }
    const std::string trimmed(trim_ascii_space(text));
    if (!cut) return trimmed.empty() ? "no diagnostics" : trimmed;
    return trimmed.empty() ? "diagnostics truncated" : trimmed + " [truncated]";
}

std::expected<void, std::string> convert_clip_to_wav(ClipContainer container, const fs::path& aac, const fs::path& wav,
                                                     const ConversionLimits& limits)
{
    const auto arguments = clip_conversion_arguments(limits.ffmpeg, container, aac, wav);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return std::unexpected(fmt::format("failed to run ffmpeg: {}", std::strerror(errno)));
    sidecar::UniqueFd read_end(pipe_fds[0]);
    sidecar::UniqueFd write_end(pipe_fds[1]);
    // Reported by the child through this pipe when exec fails.
    std::array<int, 2> exec_fds{};
    if (::pipe2(exec_fds.data(), O_CLOEXEC) != 0) return std::unexpected(fmt::format("failed to run ffmpeg: {}", std::strerror(errno)));
    sidecar::UniqueFd exec_read(exec_fds[0]);
    sidecar::UniqueFd exec_write(exec_fds[1]);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(fmt::format("failed to run ffmpeg: {}", std::strerror(errno)));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
            ::dup2(pipe_fds[1], STDERR_FILENO) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(exec_fds[1], &error, sizeof error);
        ::_exit(127);
    }
    write_end.reset();
    exec_write.reset();
    Child child{pid};
    int exec_error = 0;
    if (::read(exec_read.get(), &exec_error, sizeof exec_error) == static_cast<ssize_t>(sizeof exec_error)) {
        kill_and_reap(child);
        return std::unexpected(fmt::format("failed to run ffmpeg: {}", std::strerror(exec_error)));
    }

    const auto deadline = Clock::now() + limits.deadline;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    sidecar::UniqueFd pid_fd(pidfd >= 0 ? pidfd : -1);
    if (pidfd < 0) {
        kill_and_reap(child);
        return std::unexpected(fmt::format("failed while waiting for ffmpeg: {}", std::strerror(errno)));
    }
    std::string kept;
    bool cut = false;
    bool stream_open = true;
    bool exited = false;
    std::array<char, 1024> piece{};
    while (stream_open || !exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill_and_reap(child);
            return std::unexpected("ffmpeg timed out after " + shortest_duration_text(limits.deadline));
        }
        std::array<pollfd, 2> fds{pollfd{stream_open ? read_end.get() : -1, POLLIN, 0},
                                  pollfd{exited ? -1 : pid_fd.get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1'000'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            const std::string reason = std::strerror(errno);
            kill_and_reap(child);
            return std::unexpected("failed while waiting for ffmpeg: " + reason);
        }
        if (stream_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(read_end.get(), piece.data(), piece.size());
            if (got < 0 && errno != EINTR) {
                const std::string reason = std::strerror(errno);
                kill_and_reap(child);
                return std::unexpected("failed to read ffmpeg diagnostics: " + reason);
            }
            if (got == 0) stream_open = false;
            if (got > 0) {
                const std::size_t room = kKeptDiagnosticBytes - std::min(kept.size(), kKeptDiagnosticBytes);
                kept.append(piece.data(), std::min<std::size_t>(room, static_cast<std::size_t>(got)));
                if (static_cast<std::size_t>(got) > room) cut = true;
            }
        }
        if (!exited && (fds[1].revents & POLLIN)) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                child.reaped = true;
                child.status = status;
                exited = true;
            }
        }
    }
    if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0)
        return std::unexpected("ffmpeg failed: " + diagnostics_text(kept, cut));
    std::error_code ec;
    if (!fs::exists(wav, ec)) return std::unexpected(std::string("ffmpeg succeeded without producing a WAV"));
    return {};
}

} // namespace corvane::audio
