/*
 * Starts an engine program as a child process, checks its greeting and turns failures into text
 * for the user. The binary's path is resolved first; the spawn then forks on one lasting thread
 * and returns the child with its three pipe ends. The greeting is read from the child's output
 * through a line reader that bounds line length and waiting time. If that output ends without a
 * greeting, the exit status is consulted for a better reason before the message is built. A
 * child's status is stored once under its lock, because the kernel hands it out only once.
 */
#include "sidecar/engine_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

extern char** environ;

namespace corvane::sidecar {

namespace fs = std::filesystem;

ChildProcess::~ChildProcess() = default;

// Asks the kernel without blocking, and only while no status is stored: a child can be reaped
// once, and later calls are answered from the stored value. Empty means that no exit has been seen
// yet.
std::optional<int> ChildProcess::try_wait()
{
    std::lock_guard guard(lock_);
    if (status_) return status_;
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) status_ = status;
    return status_;
}

// Polls every 5 ms. The child is checked before the clock, so even a limit of zero makes one real
// check, and an exit seen in the last round still counts.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto status = try_wait()) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProcess::wait()
{
    {
        std::lock_guard guard(lock_);
        if (status_) return *status_;
    }
    // The lock is not held during this blocking wait, so that kill() and try_wait() can get in
    // meanwhile.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard guard(lock_);
    // Another thread's try_wait() may have reaped the child first. The wait above then fails,
    // leaving the local status at 0, and the value already stored is the one to keep.
    if (!status_) status_ = status;
    return *status_;
}

void ChildProcess::kill()
{
    std::lock_guard guard(lock_);
    // Once a status is stored the child has been reaped and its pid may belong to another process,
    // so no signal is sent.
    if (!status_) ::kill(pid_, SIGKILL);
}

namespace {

// Decodes each character to check more than its shape. The bytes E2 82 AC give 0x2, then 0x82,
// then 0x20AC, which is valid for three bytes. C0 80 has the right shape but decodes to 0, which
// must not take two bytes, so it is refused.
bool valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        // A character cut off at the end of the text is invalid, and the check also keeps the loop
        // below inside the text.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses values written with more bytes than they need, values above 0x10FFFF, and the
        // surrogate range, which has no place in UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Where a line of `size` or more bytes is cut: at most `limit` bytes, never
// inside a character.
std::size_t cut_point(std::string_view text, std::size_t limit)
{
    // With a limit of 2, the bytes 61 E2 82 AC are first cut before 82. That is a continuation
    // byte, so the cut moves back to 1 and only the "a" is kept.
    std::size_t at = std::min(limit, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

} // namespace

// Appends what one read delivers, which may be part of a line or several lines. False means the
// deadline passed or the stream is over, and timed_out tells the two apart.
bool LineReader::fill(std::optional<std::chrono::steady_clock::time_point> deadline, bool& timed_out)
{
    timed_out = false;
    if (eof_) return false;
    if (deadline) {
        while (true) {
            // The remaining time is computed afresh in each round, so interrupted or capped polls
            // do not extend the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                return false;
            }
            pollfd p{fd_.get(), POLLIN, 0};
            // The cast above rounds down, so 1 ms is added to avoid waking just short of the
            // deadline. The cap of 60,000 ms keeps the value within an int; a longer wait just
            // goes round again.
            int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) {
                eof_ = true;
                return false;
            }
        }
    }
    // Text already handed out is removed only once it fills half the buffer, so that short lines
    // do not each cause a move. With 100 bytes buffered and start_ at 60, the last 40 move to the
    // front.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char chunk[8192];
    while (true) {
        ssize_t got = ::read(fd_.get(), chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

// Returns one line without its line ending and leaves the text behind it in the buffer for the
// next call. Text that the stream ends on without a newline is not returned as a line.
LineReader::Result LineReader::next(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::size_t scanned = start_;
    bool dropping = false; // past max_line_: the rest of this line is dropped
    std::string kept;
    while (true) {
        const auto newline = buffer_.find('\n', scanned);
        if (newline != std::string::npos) {
            std::string line;
            if (dropping) {
                line = std::move(kept);
            } else {
                line.assign(buffer_, start_, newline - start_);
                if (line.size() > max_line_) {
                    line.resize(cut_point(line, max_line_));
                    dropping = true;
                }
            }
            // Steps past the newline before the text is checked, so the following line starts at
            // the right place.
            start_ = newline + 1;
            if (dropping)
                spdlog::warn("[sidecar] an engine line longer than {} bytes was cut there; the rest was dropped", max_line_);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A cut may split a character; the whole line is then not text.
            if (!valid_utf8(line)) {
                eof_ = true;
                return {Status::End, {}};
            }
            return {Status::Line, std::move(line)};
        }
        if (!dropping && buffer_.size() - start_ > max_line_) {
            kept.assign(buffer_, start_, max_line_);
            kept.resize(cut_point(kept, max_line_));
            dropping = true;
        }
        if (dropping) {
            // While the rest of a long line is being dropped only its newline matters, so what has
            // been searched is thrown away and memory stays bounded however long the line is.
            buffer_.erase(0, buffer_.size());
            start_ = 0;
        }
        // The fill may move the unread text to the front of the buffer.
        const std::size_t seen = buffer_.size() - start_;
        bool timed_out = false;
        if (!fill(deadline, timed_out)) {
            if (timed_out) return {Status::TimedOut, {}};
            return {Status::End, {}};
        }
        // The search resumes at the first new byte. With start_ at 60 and 100 bytes buffered, seen
        // is 40; if the fill moves the text to the front, start_ is 0 and the search goes on at
        // 40.
        scanned = start_ + seen;
    }
}

// Counts characters by skipping continuation bytes, so a cut never splits one. For C3 A9 E2 82 AC
// 78 and a limit of 2, the third character starts at byte 5, and the first five bytes are
// returned.
std::string first_chars(std::string_view text, std::size_t limit)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

std::string mlx_unsupported_text()
{
#if defined(__x86_64__)
    constexpr const char* target = "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
    constexpr const char* target = "aarch64-unknown-linux-gnu";
#else
    constexpr const char* target = "unknown-linux-gnu";
#endif
    return std::string("MLX sidecar requires Apple Silicon (aarch64-apple-darwin); current target ") + target +
           " is not supported. Use a GGUF model.";
}

// Looks in the given folder, or else beside the running program. Only the presence of an entry is
// checked, and a symbolic link counts without its target being looked at; whether the file can be
// run shows at the spawn.
std::expected<fs::path, std::string> resolve_sidecar_binary(SidecarRole role, std::optional<fs::path> folder)
{
    if (role == SidecarRole::Mlx) return std::unexpected(mlx_unsupported_text());
    const char* file = role == SidecarRole::Audio       ? "corvane-audio"
                       : role == SidecarRole::BleHelper ? "corvane-ble-helper"
                                                        : "corvane-infer";
    fs::path dir;
    if (folder) {
        dir = *folder;
    } else {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("Failed to get current exe: " + ec.message());
        dir = exe.parent_path();
        if (dir.empty()) return std::unexpected(std::string("Failed to get exe directory"));
    }
    const fs::path path = dir / file;
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    if (ec || !fs::exists(fs::symlink_status(path, ec)))
        return std::unexpected(std::string(role == SidecarRole::Audio       ? "Audio sidecar binary not found at: "
                                           : role == SidecarRole::BleHelper ? "BLE helper binary not found at: "
                                                                            : "Sidecar binary not found at: ") +
                               path.string());
    return path;
}

namespace {

// The kernel sends the parent-death signal when the *thread* that forked the
// child ends, not when the process does. Engines are started from pool
// threads, the automatic restart's own thread and callers' threads that end
// right after; so every fork happens on this one thread, which lives as long
// as the application, and the signal then means what it should: the
// application is gone.
class ForkThread {
public:
    static ForkThread& instance()
    {
        static ForkThread* thread = new ForkThread(); // never destroyed: it must outlive every engine
        return *thread;
    }
    // Queues the fork and blocks until it has run, so the function may refer to the caller's
    // locals. It must not be called from a task already running on this thread, which would then
    // wait for itself.
    pid_t run(const std::function<pid_t()>& fork_child)
    {
        std::packaged_task<pid_t()> task(fork_child);
        auto result = task.get_future();
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
        return result.get();
    }

private:
    ForkThread()
    {
        // The members are initialised before the constructor's body runs, so the thread can use
        // the lock and queue at once.
        std::thread([this] {
            while (true) {
                std::packaged_task<pid_t()> task;
                {
                    std::unique_lock guard(lock_);
                    ready_.wait(guard, [&] { return !tasks_.empty(); });
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                }
                // Runs outside the lock, so other callers can queue their forks meanwhile.
                task();
            }
        }).detach();
    }
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<pid_t()>> tasks_;
};

} // namespace

pid_t fork_on_lasting_thread(const std::function<pid_t()>& fork_child) { return ForkThread::instance().run(fork_child); }

std::expected<SpawnedSidecar, std::string> spawn_sidecar_process(const fs::path& path, std::string_view name,
                                                                 std::optional<std::pair<std::string, std::string>> variable)
{
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls are allowed.
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        // The inherited entry is left out so that the new value is the only one. Comparing with
        // the "=" included keeps a variable whose name merely begins the same way.
        if (variable && std::string_view(*e).starts_with(variable->first + "=")) continue;
        env_text.emplace_back(*e);
    }
    if (variable) env_text.push_back(variable->first + "=" + variable->second);
    std::vector<char*> envp;
    // These pointers lead into the strings of env_text, so that vector must not change from here
    // until the exec.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = path.string();
    char* argv[] = {exe.data(), nullptr};

    // Each pair is read end, then write end. Close-on-exec keeps the originals out of the new
    // program; the copies dup2 makes on 0, 1 and 2 do not carry the flag and stay open.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return std::unexpected("Failed to spawn " + std::string(name) + ": " + std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // errno is saved first because the closes may overwrite it.
        int e = errno;
        ::close(in[0]), ::close(in[1]);
        return std::unexpected("Failed to spawn " + std::string(name) + ": " + std::strerror(e));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return std::unexpected("Failed to spawn " + std::string(name) + ": " + std::strerror(e));
    }
    int report[2]; // carries exec's errno back; closed by a successful exec
    // This pipe is optional: without it the spawn goes on, but a failed exec is seen only as a
    // child that exits with 127.
    if (::pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
    const pid_t parent = ::getpid();
    int fork_errno = 0;
    const pid_t pid = ForkThread::instance().run([&]() -> pid_t {
        const pid_t forked = ::fork();
        if (forked == 0) {
            // The engine never outlives the application, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The application may have ended between the fork and the request for the death
            // signal, which then would never come. A changed parent pid reveals this.
            if (::getppid() != parent) ::_exit(127);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(exe.c_str(), argv, envp.data());
            int e = errno;
            if (report[1] >= 0) (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        // errno belongs to each thread, so it must be copied here on the forking thread; the
        // caller's own errno would say nothing about this fork.
        if (forked < 0) fork_errno = errno;
        return forked;
    });
    int spawn_errno = pid < 0 ? fork_errno : 0;
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    // The parent's copy of the write end must be closed before the read below, or that read would
    // never reach the end of the pipe after a successful exec.
    if (report[1] >= 0) ::close(report[1]);
    if (pid > 0 && report[0] >= 0) {
        int e = 0;
        ssize_t got;
        while ((got = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
        // A whole int means exec failed and gives its errno. An empty read means that the pipe
        // closed without a report, as a successful exec does.
        if (got == sizeof e) {
            spawn_errno = e;
            // The failed child is reaped here, since no ChildProcess is made for it.
            int status;
            ::waitpid(pid, &status, 0);
        }
    }
    if (report[0] >= 0) ::close(report[0]);
    if (pid < 0 || spawn_errno != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        return std::unexpected("Failed to spawn " + std::string(name) + ": " + std::strerror(spawn_errno));
    }
    // From here the returned objects own the parent's pipe ends: one to write to the child's
    // input, and two to read its errors and its output.
    return SpawnedSidecar{std::make_shared<ChildProcess>(pid), UniqueFd(in[1]), UniqueFd(err[0]),
                          LineReader(UniqueFd(out[0]))};
}

std::expected<SidecarHello, SidecarHandshakeError> read_sidecar_hello(LineReader& reader, std::string_view name,
                                                                    std::uint8_t expected_version,
                                                                    std::chrono::milliseconds limit)
{
    // One deadline covers the whole greeting, so blank lines before it do not buy more time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (true) {
        auto got = reader.next(deadline);
        if (got.status == LineReader::Status::TimedOut)
            return std::unexpected(HandshakeTimedOut{static_cast<std::uint64_t>(limit.count() / 1000)});
        if (got.status == LineReader::Status::End) return std::unexpected(HandshakeNone{});
        std::string_view trimmed = got.line;
        while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
        while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
        if (trimmed.empty()) continue;
        // The trimmed view points into this round's result, so the text is copied before the loop
        // ends.
        line = std::string(trimmed);
        break;
    }
    nlohmann::json greeting = nlohmann::json::parse(line, nullptr, false);
    if (greeting.is_discarded() || !greeting.is_object() || !greeting.contains("type") || !greeting["type"].is_string())
        return std::unexpected(HandshakeNotHello{first_chars(line, 200)});
    const std::string type = greeting["type"].get<std::string>();
    if (type == "error") {
        // Indexing a missing key adds a null here, so an error without a text message falls back
        // to the whole line.
        const auto& message = greeting["message"];
        return std::unexpected(
            HandshakeSidecarError{first_chars(message.is_string() ? message.get<std::string>() : line, 200)});
    }
    if (type != "hello") return std::unexpected(HandshakeNotHello{first_chars(type, 200)});
    const auto& version = greeting["protocol_version"];
    // The range is checked before narrowing to one byte; 257 would otherwise turn into 1 and could
    // pass as a matching version.
    if (!version.is_number_integer() || version.get<std::int64_t>() < 0 || version.get<std::int64_t>() > 255)
        return std::unexpected(HandshakeNotHello{first_chars(line, 200)});
    const auto reported = static_cast<std::uint8_t>(version.get<std::int64_t>());
    if (reported != expected_version) return std::unexpected(HandshakeVersionMismatch{expected_version, reported});
    std::fprintf(stderr, "[sidecar:%.*s] protocol v%u ok\n", static_cast<int>(name.size()), name.data(), reported);
    SidecarHello hello;
    hello.protocol_version = reported;
    // These details are optional: one that is missing or of the wrong type keeps its default and
    // does not fail the handshake.
    if (greeting.contains("selected_backend") && greeting["selected_backend"].is_string())
        hello.selected_backend = greeting["selected_backend"].get<std::string>();
    if (greeting.contains("device") && greeting["device"].is_string()) hello.device = greeting["device"].get<std::string>();
    if (greeting.contains("gpu") && greeting["gpu"].is_boolean()) hello.gpu = greeting["gpu"].get<bool>();
    return hello;
}

// Only "no handshake received" can be made more precise. The child gets two seconds to finish; a
// non-zero exit code or a signal other than SIGKILL replaces the error, while exit code 0, SIGKILL
// or a child still running leaves it unchanged.
SidecarHandshakeError wait_sidecar_exit(ChildProcess& child, SidecarHandshakeError error)
{
    if (!std::holds_alternative<HandshakeNone>(error)) return error;
    auto status = child.wait_for(std::chrono::seconds(2));
    if (!status) return error;
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) return HandshakeExitedDuringStartup{*status};
    if (WIFSIGNALED(*status) && WTERMSIG(*status) != SIGKILL) return HandshakeExitedDuringStartup{*status};
    return error;
}

// Takes the raw status from waitpid, not an exit code: on Linux, 256 reads as "exit code 1" and 9
// as killed by signal 9.
std::string describe_exit_status(int status, bool during_startup)
{
    std::string text;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = signal == 6 ? "SIGABRT" : signal == 9 ? "SIGKILL — likely OOM-killed"
                                                  : signal == 11 ? "SIGSEGV — segfault"
                                                                 : "unknown signal";
        text = "killed by signal " + std::to_string(signal) + " (" + name + ")";
    } else if (WIFEXITED(status)) {
        text = "exit code " + std::to_string(WEXITSTATUS(status));
    } else {
        text = "exit code -1";
    }
    return during_startup ? "exited during startup (" + text + ")" : text;
}

// Picks the wording by error type when compiled. The last branch takes whatever is left and reads
// its status, so a new kind of error needs its own branch before it.
std::string fmt_handshake_error(std::string_view name_view, const SidecarHandshakeError& error)
{
    const std::string name(name_view);
    const std::string tail = " — binary may be outdated. Reinstall required.";
    return std::visit(
        [&](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, HandshakeTimedOut>)
                return "[sidecar:" + name + "] no handshake within " + std::to_string(e.seconds) + "s" + tail;
            else if constexpr (std::is_same_v<E, HandshakeNone>)
                return "[sidecar:" + name + "] no handshake received" + tail;
            else if constexpr (std::is_same_v<E, HandshakeNotHello>)
                return "[sidecar:" + name + "] expected hello, got: " + e.got + tail;
            else if constexpr (std::is_same_v<E, HandshakeVersionMismatch>)
                return "[sidecar:" + name + "] protocol version mismatch — host expects " + std::to_string(e.expected) +
                       ", sidecar reports " + std::to_string(e.reported) + ". Reinstall required.";
            else if constexpr (std::is_same_v<E, HandshakeSidecarError>)
                return "[sidecar:" + name + "] " + e.message;
            else
                return "[sidecar:" + name + "] " + describe_exit_status(e.status, true);
        },
        error);
}

} // namespace corvane::sidecar
