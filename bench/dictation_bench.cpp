// The native work of transcribe_dictation on the largest recording it takes
// (9,764,096 bytes of WAV, 13,018,796 characters of base64), the engine
// excluded: strict base64 decoding, the WAV header and the speech gate, and
// the whole check with its temporary file; against copying the payload once.
// "added_MiB" is the peak resident memory the work adds above what the
// process held before it (the kernel's peak mark reset just before), next to
// the payload's own size.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/dictation.h"
#include "audio/tests/dictation_wav.h"

namespace {

using namespace corvane::audio;

// The largest WAV, speech-like tone bursts and pauses, as the page sends it.
const std::string& largest_payload()
{
    static const std::string payload = [] {
        std::vector<std::int16_t> samples((kMaxDictationWavBytes - 44) / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const bool burst = (i / 8000) % 3 != 2;
            samples[i] = static_cast<std::int16_t>(burst ? 6000 * std::sin(2 * M_PI * 220 * static_cast<double>(i) / 16000) : 0);
        }
        return corvane::audio::wav_fixtures::base64(corvane::audio::wav_fixtures::mono16_wav(samples));
    }();
    return payload;
}

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
    return 0;
}

// Peak memory the work adds, in MiB.
template <class Work>
double added_mib(Work work)
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    work();
    return static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
}

void report(benchmark::State& state, double added)
{
    const double payload_mib = static_cast<double>(largest_payload().size()) / (1024.0 * 1024.0);
    state.counters["payload_MiB"] = payload_mib;
    state.counters["added_MiB"] = added;
    state.counters["added_x_payload"] = added / payload_mib;
}

void BM_DecodeParseGate(benchmark::State& state)
{
    const auto& payload = largest_payload();
    auto once = [&] {
        auto bytes = decode_base64_strict(payload);
        auto layout = read_wav_layout(*bytes);
        auto gate = gate_speech(std::span(*bytes).subspan(layout->data_offset, layout->data_length));
        if (!gate.speech()) std::abort();
        benchmark::DoNotOptimize(gate);
    };
    for (auto _ : state) once();
    report(state, added_mib(once));
}
BENCHMARK(BM_DecodeParseGate)->Unit(benchmark::kMillisecond);

void BM_WholeCheckWithTemporaryFile(benchmark::State& state)
{
    const auto& payload = largest_payload();
    const auto folder = std::filesystem::temp_directory_path() / ("dictation-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto once = [&] {
        auto bytes = decode_base64_strict(payload);
        auto checked = check_dictation_recording(*bytes, folder);
        if (!checked || !*checked) std::abort();
    };
    for (auto _ : state) once();
    report(state, added_mib(once));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WholeCheckWithTemporaryFile)->Unit(benchmark::kMillisecond);

void BM_BaselineCopyThePayloadOnce(benchmark::State& state)
{
    const auto& payload = largest_payload();
    auto once = [&] {
        std::string copy = payload;
        benchmark::DoNotOptimize(copy.data());
    };
    for (auto _ : state) once();
    report(state, added_mib(once));
}
BENCHMARK(BM_BaselineCopyThePayloadOnce)->Unit(benchmark::kMillisecond);

} // namespace
