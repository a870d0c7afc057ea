// The native side of a menu-state report: the enabled states, the Local AI
// mark and Recent Students (8 entries, the most the page sends), unchanged
// against changed. The menu surface only counts what it is asked to do, so
// the figure is the application's own work per report.
#include <benchmark/benchmark.h>

#include "app/app_menu.h"

namespace {

using namespace corvane::app;

struct CountingMenu final : MenuSurface {
    std::expected<void, std::string> set_enabled(MenuItem, bool) override { return {}; }
    std::expected<void, std::string> set_local_ai_checked(bool) override { return {}; }
    std::expected<void, std::string> replace_recent(const std::vector<MenuEntry>& entries) override
    {
        benchmark::DoNotOptimize(entries.data());
        return {};
    }
    std::expected<void, std::string> set_mnemonics_enabled(bool) override { return {}; }
};

MenuState report(int variant)
{
    MenuState state;
    for (int i = 0; i < 8; ++i)
        state.recent_students.push_back({"student-" + std::to_string(i), "Student " + std::to_string(i + variant)});
    state.has_last_session = true;
    return state;
}

void BM_MenuStateUnchanged(benchmark::State& state)
{
    MenuHandles handles(std::make_shared<CountingMenu>());
    const MenuState same = report(0);
    (void)apply_menu_state(handles, same);
    const auto rebuilds_before = handles.recent_rebuilds;
    for (auto _ : state) benchmark::DoNotOptimize(apply_menu_state(handles, same));
    state.counters["rebuilds"] = static_cast<double>(handles.recent_rebuilds - rebuilds_before);
}
BENCHMARK(BM_MenuStateUnchanged);

void BM_MenuStateChanged(benchmark::State& state)
{
    MenuHandles handles(std::make_shared<CountingMenu>());
    const MenuState a = report(0);
    const MenuState b = report(1);
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(apply_menu_state(handles, flip ? a : b));
        flip = !flip;
    }
    state.counters["rebuilds_per_report"] =
        benchmark::Counter(static_cast<double>(handles.recent_rebuilds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MenuStateChanged);

} // namespace
