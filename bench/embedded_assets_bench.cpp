// Cost of answering the embedded-files scheme from the generated table: the
// application page (lookup, unpack, policy) and the largest stored file.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace {

using namespace corvane::config;

void BM_ServeIndexPage(benchmark::State& state)
{
    // Config and table are made once, ahead of the loop, so the timing covers only answering the
    // request.
    AppConfig config;
    auto assets = generated_embedded_assets();
    for (auto _ : state) {
        auto response = serve_embedded_file(config, assets, "app://localhost/", "app://localhost");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ServeIndexPage);

void BM_ServeLargestFile(benchmark::State& state)
{
    AppConfig config;
    auto assets = generated_embedded_assets();
    // Largest means the Brotli-packed size, not the size after unpacking. The result is
    // dereferenced at once, so the table must hold at least one file.
    auto largest = std::ranges::max_element(assets.files, {}, [](const EmbeddedFile& f) { return f.brotli.size(); });
    // The parts are joined without a separator, so the stored path has to bring its own leading
    // slash.
    std::string url = "app://localhost" + std::string(largest->path);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = serve_embedded_file(config, assets, url, "app://localhost");
        bytes += response.body.size();
        benchmark::DoNotOptimize(response);
    }
    // The rate counts the bytes of the response bodies, summed over all iterations, not the packed
    // size that chose the file.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(url);
}
BENCHMARK(BM_ServeLargestFile);

void BM_LookupDeepLink(benchmark::State& state)
{
    // Calls the lookup directly with a path, so neither a URL nor a response body is part of this
    // figure.
    auto assets = generated_embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(find_embedded_file(assets, "/students/42/sessions.html"));
}
BENCHMARK(BM_LookupDeepLink);

} // namespace
