/*
 * Runs one child process and returns its wait status with the first part of its error output. One
 * pipe carries exec's errno, so a program that could not start is told apart from one that ran and
 * failed; the other carries the error output. The parent waits for the exec result, drains the
 * error output until it ends or the deadline passes, then gives the exit the time that is left.
 */
#include "audio/converter_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "sidecar/engine_process.h"

extern char** environ;

namespace corvane::audio {

namespace fs = std::filesystem;
using sidecar::UniqueFd;

namespace {

std::string spawn_error_text(int error) { return std::strerror(error); }

} // namespace

// Starts the converter with these arguments, its input and output on
// /dev/null and its error output captured (capped), and waits for it at most
// `limit`; past the limit it is killed.
std::expected<ConverterRun, std::string> run_converter(const fs::path& program, const std::vector<std::string>& arguments,
                                                       std::chrono::milliseconds limit, std::size_t error_cap)
{
    std::vector<std::string> text{program.string()};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of text, which must stay unchanged until execve.
    // Building the array before the fork spares the child any allocation.
    for (auto& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(spawn_error_text(errno));
    int report[2]; // carries exec's errno back; closed by a successful exec
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(err[0]), ::close(err[1]);
        return std::unexpected(spawn_error_text(e));
    }
    const pid_t parent = ::getpid();
    // errno belongs to a thread and the fork may run on another one, so its errno comes back in
    // this variable.
    int fork_errno = 0;
    const pid_t pid = sidecar::fork_on_lasting_thread([&]() -> pid_t {
        const pid_t forked = ::fork();
        if (forked == 0) {
            // A conversion never outlives the application.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Had the parent died before prctl took effect, no signal would come; a changed parent
            // id reveals that.
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), environ);
            int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        if (forked < 0) fork_errno = errno;
        return forked;
    });
    ::close(err[1]);
    ::close(report[1]);
    UniqueFd errors(err[0]);
    UniqueFd reported(report[0]);
    if (pid < 0) return std::unexpected(spawn_error_text(fork_errno));
    sidecar::ChildProcess child(pid);
    int exec_errno = 0;
    ssize_t got;
    // Returns 0 bytes once exec closes the child's write end. Our own copy had to be closed first,
    // or the read would never end.
    while ((got = ::read(reported.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    if (got == sizeof exec_errno) {
        child.wait();
        return std::unexpected(spawn_error_text(exec_errno));
    }

    ConverterRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    // Its error output is read to its end (so that it never stalls on a full
    // pipe), keeping only the first part.
    bool open = true;
    char buffer[4096];
    while (open && remaining().count() > 0) {
        pollfd watch{errors.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(remaining().count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(errors.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = false;
            break;
        }
        // With a cap of 4096 and 4000 bytes kept, room is 96: a read of 200 bytes adds 96 and sets
        // cut.
        const std::size_t room = error_cap - std::min(run.error.size(), error_cap);
        run.error.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), room));
        if (static_cast<std::size_t>(n) > room) run.cut = true;
    }
    // The error output can end before the process does, so the exit is still waited for, with a
    // negative remainder raised to zero.
    const auto left = std::max(remaining(), std::chrono::milliseconds(0));
    if (auto status = child.wait_for(left)) {
        run.status = *status;
        return run;
    }
    child.kill();
    run.status = child.wait();
    run.end = ConverterRun::End::TimedOut;
    return run;
}

} // namespace corvane::audio
