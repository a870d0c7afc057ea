// Posting helper lines while the BLE helper is down: 10,000 lines of 1 KiB
// each go to a supervisor that is backing off (its helper is missing), and
// every post must return at once while what the bridge keeps stays at its
// 32 held lines. Reports the time per post (mean and slowest) and the
// resident memory before the posts and after the supervisor took them all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "base/event_sink.h"
#include "base/state_registry.h"
#include "ble_bridge/supervisor.h"
#include "bench_folder.h"

namespace {

using namespace corvane;

constexpr int kLines = 10'000;

double resident_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_PostLinesWhileHelperDown(benchmark::State& state)
{
    const std::string line = R"({"type":"update_state","payload_b64":")" + std::string(1000, 'A') + R"("})";
    double slowest_us = 0, total_us = 0, rss_before = 0, rss_after = 0;
    for (auto _ : state) {
        app::StateRegistry states;
        app::NullEventSink events;
        auto& bridge = states.emplace<ble_bridge::BleBridgeState>();
        const auto empty_folder = bench::bench_folder() / "no-helper-here";
        std::filesystem::create_directories(empty_folder);
        std::thread supervisor = ble_bridge::start_bridge_supervisor(ble_bridge::BridgeApp{&states, &events}, bridge,
                                                                     ble_bridge::SupervisorOptions{{}, empty_folder});
        (void)ble_bridge::send_driver_command(bridge, ble_bridge::DriverCommand{ble_bridge::DriverCommand::Ensure{}});
        rss_before = resident_mib();
        for (int i = 0; i < kLines; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto posted = ble_bridge::send_driver_command(bridge, ble_bridge::DriverCommand{ble_bridge::DriverCommand::Line{line}});
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(posted);
            total_us += us;
            slowest_us = std::max(slowest_us, us);
        }
        // Shutdown comes after every line: once the supervisor has ended, it
        // has taken them all.
        (void)ble_bridge::send_driver_command(bridge, ble_bridge::DriverCommand{ble_bridge::DriverCommand::Shutdown{}});
        supervisor.join();
        rss_after = resident_mib();
    }
    state.counters["us_per_post"] = total_us / (static_cast<double>(kLines) * static_cast<double>(state.iterations()));
    state.counters["slowest_post_us"] = slowest_us;
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["rss_after_MiB"] = rss_after;
}
BENCHMARK(BM_PostLinesWhileHelperDown)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
