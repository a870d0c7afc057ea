#pragma once
// Figures that only a new process shows: the first call of a list (cold heap,
// cold page cache, fresh connection) and the peak memory of a migration.
// A job runs once in a freshly executed copy of this benchmark binary (fork
// and exec, so nothing of the parent's heap or resident pages comes along)
// and reports what it timed and the child's own high-water mark of resident
// memory. ru_maxrss cannot be used for the latter: Linux carries the forked
// image's high-water mark across exec, so it includes the parent.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace corvane::bench {

// Runs once in the child; returns the seconds it timed. Its inputs come from
// the environment the parent passed.
using ChildJob = double (*)();

struct RegisterChildJob {
    RegisterChildJob(const char* name, ChildJob job);
};

struct ChildFigures {
    double seconds = 0;   // what the job timed
    double peak_mib = 0;  // VmHWM of the executed child
};

using ChildInputs = std::vector<std::pair<std::string, std::string>>;

// Runs the named job in a fresh process; aborts when the job fails.
ChildFigures run_in_fresh_child(const std::string& job, const ChildInputs& inputs = {});

// The entry of the child: runs the job named in the environment, if any.
// Returns true when this process was such a child (the caller exits).
bool run_child_job_if_asked(int& status);

// This process's own high-water mark of resident memory, in MiB.
double own_peak_mib();

// The seconds `work` takes.
template <class Work>
double timed(Work work)
{
    auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// First calls: runs `job` in a fresh child per iteration, handing it `folder`
// (the files the parent's fixture made), and takes the seconds the job timed
// as the iteration's time (for benchmarks with UseManualTime).
void time_first_calls(benchmark::State& state, const std::string& job, const std::filesystem::path& folder);

// The input that hands a child a data folder.
ChildInputs data_folder_input(const std::filesystem::path& folder);

// In the child: the folder time_first_calls handed it.
std::filesystem::path child_data_folder();

} // namespace corvane::bench
