// The proxy decision for one connection: from the environment (target
// <= 50 us), and from the desktop's settings when answered from the cache
// (target <= 1 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "http_client/proxy_env.h"
#include "http_client/system_proxy.h"

namespace {

using namespace corvane::http_client;

void BM_ProxyDecisionFromEnvironment(benchmark::State& state)
{
    ::setenv("HTTPS_PROXY", "http://proxy.corp.example:3128", 1);
    ::setenv("NO_PROXY", "localhost,127.0.0.0/8,.internal.example,10.0.0.0/8", 1);
    ProxyEnv env = read_proxy_environment();
    auto destination = *parse_url("https://models.example.org/files/model.gguf");
    for (auto _ : state) benchmark::DoNotOptimize(choose_proxy(env, destination));
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("NO_PROXY");
}
BENCHMARK(BM_ProxyDecisionFromEnvironment)->Unit(benchmark::kMicrosecond);

void BM_ProxyDecisionFromDesktopCache(benchmark::State& state)
{
    SystemProxyResolver resolver(corvane::platform::make_desktop_proxy_source());
    auto destination = *parse_url("https://models.example.org/");
    benchmark::DoNotOptimize(resolver.lookup(destination)); // fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(resolver.lookup(destination));
}
BENCHMARK(BM_ProxyDecisionFromDesktopCache)->Unit(benchmark::kMicrosecond);

} // namespace
