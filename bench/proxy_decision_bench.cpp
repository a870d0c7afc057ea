// The proxy decision for one connection: from the environment (target
// <= 50 us), and from the desktop's settings when answered from the cache
// (target <= 1 ms), each through the proxy rule as a connection asks it.
// The baseline is libcurl parsing the same destination URL, work that every
// request does anyway and that holds no part of the decision.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <curl/curl.h>

#include "bench_folder.h"
#include "http_client/proxy_env.h"
#include "http_client/system_proxy.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::http_client;

constexpr const char* kDestination = "https://models.example.org/files/model.gguf";

// GNOME's proxy settings in a keyfile of this run's own: a manual proxy, as
// an office network sets it. Read by GLib once, so set before any lookup.
void use_desktop_settings()
{
    static bool done = [] {
        fs::path config = corvane::bench::bench_folder() / "config";
        fs::create_directories(config / "glib-2.0" / "settings");
        std::ofstream(config / "glib-2.0" / "settings" / "keyfile")
            << "[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='proxy.corp.example'\nport=3128\n";
        ::setenv("DESKTOP_SESSION", "gnome", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        return true;
    }();
    (void)done;
}

void BM_ProxyDecisionFromEnvironment(benchmark::State& state)
{
    ProxyEnv env;
    env.https = "http://proxy.corp.example:3128";
    env.no_proxy = "localhost,127.0.0.0/8,.internal.example,10.0.0.0/8";
    auto destination = *parse_url(kDestination);
    SystemProxyLookup never = [](const Url&) -> std::optional<Url> { std::abort(); };
    for (auto _ : state) benchmark::DoNotOptimize(choose_proxy(env, destination, never));
}
BENCHMARK(BM_ProxyDecisionFromEnvironment)->Unit(benchmark::kMicrosecond);

// No proxy variable: the rule asks the desktop's settings, answered from
// the resolver's cache after the first call.
void BM_ProxyDecisionFromDesktopCache(benchmark::State& state)
{
    use_desktop_settings();
    SystemProxyResolver resolver(corvane::platform::make_desktop_proxy_source());
    SystemProxyLookup desktop = [&resolver](const Url& destination) { return resolver.lookup(destination); };
    ProxyEnv env;
    auto destination = *parse_url(kDestination);
    auto first = choose_proxy(env, destination, desktop); // fills the cache
    if (!first || first->text != "http://proxy.corp.example:3128/") {
        state.SkipWithError("the desktop's manual proxy was not chosen");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(choose_proxy(env, destination, desktop));
}
BENCHMARK(BM_ProxyDecisionFromDesktopCache)->Unit(benchmark::kMicrosecond);

void BM_CurlParsesTheDestination(benchmark::State& state)
{
    for (auto _ : state) {
        CURLU* url = curl_url();
        benchmark::DoNotOptimize(curl_url_set(url, CURLUPART_URL, kDestination, 0));
        curl_url_cleanup(url);
    }
}
BENCHMARK(BM_CurlParsesTheDestination)->Unit(benchmark::kMicrosecond);

} // namespace
