// Saving an export of the size of a 200-session file (3.6 MB of Base64) the
// safe way (staging file beside the target, full sync, rename, folder sync)
// against the bare minimum for the same bytes: one write of the target in
// place and its sync. The ratio is the price of never leaving a half-written
// file; read it from one run with --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fcntl.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "exports/export_save.h"

#include "bench_folder.h"

namespace {

constexpr std::size_t kFileBytes = 3'576'212;

const std::vector<std::uint8_t>& file_bytes()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kFileBytes);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 2654435761u) % 64]);
        return b;
    }();
    return bytes;
}

void BM_ExportSave_StagedAndRenamed(benchmark::State& state)
{
    const auto target = corvane::bench::bench_folder() / "staged.corvane";
    for (auto _ : state) {
        auto saved = corvane::exports::write_export_file(target, file_bytes());
        if (!saved) state.SkipWithError(saved.error().text.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ExportSave_StagedAndRenamed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportSave_InPlaceBaseline(benchmark::State& state)
{
    const auto target = corvane::bench::bench_folder() / "in-place.corvane";
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) state.SkipWithError("open failed");
        const auto& bytes = file_bytes();
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write failed");
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ExportSave_InPlaceBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
