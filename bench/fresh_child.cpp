/*
 * Re-executes the running binary with a job name in its environment and reads one line of text
 * back through a pipe. The parent builds environment and pipe, forks, and parses "seconds MiB"
 * once the child has closed its end. In the child, run_child_job_if_asked finds the job in the
 * registered table, runs it and writes that line to descriptor 3. Failures on either side abort
 * with a message instead of yielding a figure.
 */
#include "fresh_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace corvane::bench {

namespace {

constexpr const char* kJobVariable = "CORVANE_BENCH_CHILD_JOB";
constexpr int kReportFd = 3;
constexpr const char* kFolderVariable = "CORVANE_BENCH_DATA_DIR";

std::map<std::string, ChildJob>& jobs()
{
    // Made on first use, so jobs registered during static initialisation of another source file
    // find the table whatever the order.
    static std::map<std::string, ChildJob> table;
    return table;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fresh child: %s\n", what.c_str());
    std::abort();
}

} // namespace

RegisterChildJob::RegisterChildJob(const char* name, ChildJob job) { jobs()[name] = job; }

double own_peak_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label is six characters long and strtod skips the blanks after it: "VmHWM: 204800 kB"
    // gives 200.0.
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0; // kB
    return 0;
}

bool run_child_job_if_asked(int& status)
{
    const char* name = std::getenv(kJobVariable);
    if (!name) return false;
    auto it = jobs().find(name);
    if (it == jobs().end()) fail(std::string("no job named ") + name);
    double seconds = it->second();
    // The peak is read after the job has run, so it covers the job's own memory.
    std::string report = std::to_string(seconds) + " " + std::to_string(own_peak_mib()) + "\n";
    if (::write(kReportFd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) fail("report not written");
    status = 0;
    return true;
}

ChildFigures run_in_fresh_child(const std::string& job, const ChildInputs& inputs)
{
    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // An inherited job name is dropped, or the child would hold two entries and might read the
        // old one.
        if (std::strncmp(*entry, kJobVariable, std::strlen(kJobVariable)) == 0) continue;
        environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kJobVariable) + "=" + job);
    for (const auto& [name, value] : inputs) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};

    int report[2];
    if (::pipe(report) != 0) fail("pipe");
    pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        ::close(report[0]);
        // If the pipe's end already is descriptor 3, dup2 would change nothing and the close would
        // shut the report itself.
        if (report[1] != kReportFd) {
            ::dup2(report[1], kReportFd);
            ::close(report[1]);
        }
        ::execve(self, argv, envp.data());
        ::_exit(127);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    // Zero means end of file, which comes only when no write end is left open; the parent's own
    // copy is therefore closed first.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) fail("waitpid");
    // A failed exec also lands here, through its exit status 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("job " + job + " failed");
    ChildFigures figures;
    if (std::sscanf(text.c_str(), "%lf %lf", &figures.seconds, &figures.peak_mib) != 2) fail("no report from " + job);
    return figures;
}

void time_first_calls(benchmark::State& state, const std::string& job, const std::filesystem::path& folder)
{
    for (auto _ : state) state.SetIterationTime(run_in_fresh_child(job, data_folder_input(folder)).seconds);
}

ChildInputs data_folder_input(const std::filesystem::path& folder) { return {{kFolderVariable, folder.string()}}; }

std::filesystem::path child_data_folder()
{
    const char* folder = std::getenv(kFolderVariable);
    if (!folder) fail("no data folder handed to the child");
    return folder;
}

} // namespace corvane::bench
