// The benchmark binary's entry: either one job in a freshly executed child
// (see fresh_child.h) or the benchmarks.
#include <benchmark/benchmark.h>

#include "fresh_child.h"

int main(int argc, char** argv)
{
    if (int status = 0; corvane::bench::run_child_job_if_asked(status)) return status;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
