// The script runner: proxy auto-configuration scripts are evaluated in a
// child process, `corvane-pac`, beside the executable. A script decides
// what it allocates; in a process of its own it can take at most
// kPacRunnerMemoryBytes (the runner watches itself and stops beyond that)
// and at most the caller's deadline (the runner is killed then), and what it
// takes is given back when the runner ends. Its answer is read up to a fixed
// length and no further.
//
// The request is one JSON object on the runner's standard input,
// {"script": …, "destination": …, "milliseconds": …}; the answer one JSON
// object on its standard output, {"answer": …} or {"error": …}.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/child_spawn.h"
#include "base/os_error.h"
#include "platform/pac_script.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A request: the script at its longest, escaped, and a little more.
constexpr std::size_t kMostRequestBytes = 6 * kMostPacScriptBytes + 4096;
// An answer: the longest answer text in UTF-8, escaped, and a little more.
constexpr std::size_t kMostReplyBytes = 6 * 3 * kMostPacAnswerChars + 4096;
// The runner's exit status when it stopped for holding too much memory.
constexpr int kOverMemoryStatus = 3;
constexpr auto kMemoryWatch = std::chrono::milliseconds(5);

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The runner's resident memory, from /proc/self/statm; 0 when unreadable.
std::uint64_t resident_bytes()
{
    Fd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    if (statm.fd < 0) return 0;
    char text[128] = {};
    ssize_t got = ::read(statm.fd, text, sizeof text - 1);
    if (got <= 0) return 0;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::string reply(const char* key, const std::string& text)
{
    return nlohmann::json{{key, text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The runner's own program: beside this process's executable.
std::filesystem::path runner_path()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return executable.parent_path() / kPacRunnerName;
}

struct Runner {
    pid_t pid = -1;
    Fd input;  // a socket: a write to a runner that is gone fails instead of raising SIGPIPE
    Fd output;
};

std::expected<Runner, std::string> start_runner()
{
    int input[2], output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::unexpected(system_error_text(errno));
    Fd input_ours(input[0]), input_theirs(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
    Fd output_ours(output[0]), output_theirs(output[1]);

    Runner runner;
    auto spawned = spawn_helper(runner_path(), kPacRunnerName, input_theirs.fd, output_theirs.fd, -1);
    if (!spawned) return std::unexpected(runner_path().string() + ": " + system_error_text(spawned.error()));
    runner.pid = *spawned;
    runner.input = std::move(input_ours);
    runner.output = std::move(output_ours);
    for (int fd : {runner.input.fd, runner.output.fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return runner;
}

// Hands the request over and reads the reply until the runner closes its
// output; none at the deadline or when the reply grows too long.
std::expected<std::string, std::string> converse(Runner& runner, const std::string& request, Clock::time_point deadline)
{
    std::size_t sent = 0;
    std::string reply_text;
    while (true) {
        std::array<pollfd, 2> waiting{};
        nfds_t count = 0;
        waiting[count++] = {runner.output.fd, POLLIN, 0};
        if (runner.input.fd >= 0) waiting[count++] = {runner.input.fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::unexpected(std::string("the script was still running at the deadline"));
        int ready = ::poll(waiting.data(), count, static_cast<int>(std::min<long long>(left, 250)));
        if (ready < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
        if (count == 2 && (waiting[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t wrote = ::send(runner.input.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0) sent += static_cast<std::size_t>(wrote);
            if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || sent == request.size()) runner.input = Fd(); // end of the request
        }
        if ((waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16384];
            ssize_t got = ::read(runner.output.fd, buffer, sizeof buffer);
            if (got == 0) return reply_text;
            if (got < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(system_error_text(errno));
            if (got > 0) reply_text.append(buffer, static_cast<std::size_t>(got));
            if (reply_text.size() > kMostReplyBytes)
                return std::unexpected("the script answered with more than " + std::to_string(kMostPacAnswerChars) + " characters");
        }
    }
}

} // namespace

std::expected<std::string, std::string> run_pac_script(const std::string& script, const std::string& destination,
                                                       Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("no time left"));
    auto runner = start_runner();
    if (!runner) return std::unexpected("the script runner could not start: " + runner.error());
    const std::string request =
        nlohmann::json{{"script", script}, {"destination", destination}, {"milliseconds", left}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto talked = converse(*runner, request, deadline);
    // Whatever it was doing, the runner is not needed any more.
    if (!talked) ::kill(runner->pid, SIGKILL);
    runner->input = Fd();
    runner->output = Fd();
    int status = 0;
    while (::waitpid(runner->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!talked) return std::unexpected(talked.error());
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOverMemoryStatus)
        return std::unexpected("the script took more than " + std::to_string(kPacRunnerMemoryBytes >> 20) + " MiB of memory");
    if (WIFSIGNALED(status)) return std::unexpected("the script runner stopped with signal " + std::to_string(WTERMSIG(status)));
    nlohmann::json answer = nlohmann::json::parse(*talked, nullptr, false);
    if (answer.is_object() && answer.contains("answer") && answer["answer"].is_string()) return answer["answer"].get<std::string>();
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
        return std::unexpected(answer["error"].get<std::string>());
    return std::unexpected(std::string("the script runner gave no answer"));
}

int pac_runner_main(int input, int output)
{
    // Gone with the process that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::thread([] {
        while (true) {
            if (resident_bytes() > kPacRunnerMemoryBytes) {
                write_all(STDERR_FILENO, "corvane-pac: the script took too much memory\n");
                ::_exit(kOverMemoryStatus);
            }
            std::this_thread::sleep_for(kMemoryWatch);
        }
    }).detach();

    std::string request;
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        if (request.size() > kMostRequestBytes) {
            write_all(output, reply("error", "the script is larger than " + std::to_string(kMostPacScriptBytes) + " bytes"));
            return 2;
        }
    }
    nlohmann::json asked = nlohmann::json::parse(request, nullptr, false);
    if (!asked.is_object() || !asked.contains("script") || !asked["script"].is_string() || !asked.contains("destination") ||
        !asked["destination"].is_string() || !asked.contains("milliseconds") || !asked["milliseconds"].is_number_integer()) {
        write_all(output, reply("error", "the script runner was asked nothing it understands"));
        return 2;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(asked["milliseconds"].get<long long>());
    auto answer = evaluate_pac_script(asked["script"].get<std::string>(), asked["destination"].get<std::string>(), deadline);
    write_all(output, answer ? reply("answer", *answer) : reply("error", answer.error()));
    // The engine's memory goes with the process; nothing to tear down.
    ::_exit(0);
}

} // namespace corvane::platform
