// Figure export: a 468 x 300 pt figure of the page's kind (axes, ticks, two
// phases of 30 sessions, a phase line, labels in both weights) as a 300-dpi
// PNG and as a PDF (each drawn in a child process), back to back and seconds
// apart, against the same figure drawn in this process and parsing the same
// SVG alone; the first export of a
// freshly executed process (fonts and text layout set up on first use); and
// the peak memory of an export at the raster ceiling (100 million pixels),
// measured in a fresh child against 450 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "exports/figure_export.h"

#include "fresh_child.h"

namespace {

using corvane::exports::parse_figure_svg;
using corvane::exports::render_figure_export;

std::string figure_of(double width, double height)
{
    const double left = 48, right = width - 12, top = 28, bottom = height - 40;
    std::string body;
    body += fmt::format(R"(<rect width="{}" height="{}" fill="#fff"/>)", width, height);
    body += fmt::format(R"(<text x="{}" y="18" font-size="12" font-weight="bold" text-anchor="middle">)"
                        R"(Percent of intervals with off-task behavior</text>)",
                        width / 2);
    body += fmt::format(R"(<path d="M{} {} V{} H{}" stroke="#000" stroke-width="0.75" fill="none"/>)", left, top, bottom,
                        right);
    for (int tick = 0; tick <= 10; ++tick) {
        const double y = bottom - (bottom - top) * tick / 10.0;
        body += fmt::format(R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="#000" stroke-width="0.75"/>)", left - 4, y,
                            left, y);
        body += fmt::format(R"(<text x="{}" y="{}" font-size="9" text-anchor="end">{}</text>)", left - 6, y + 3, tick * 10);
    }
    const int sessions = 30;
    const double step = (right - left - 20) / sessions;
    std::string points;
    for (int s = 0; s < sessions; ++s) {
        const double x = left + 10 + step * s;
        const double value = s < 12 ? 60 + (s * 37 % 25) : 35 - (s * 13 % 20);
        const double y = bottom - (bottom - top) * value / 100.0;
        if (s == 12) points += " M";
        else if (s > 0) points += " L";
        else points += "M";
        points += fmt::format("{} {}", x, y);
        body += fmt::format(R"(<circle cx="{}" cy="{}" r="2.5" fill="#000"/>)", x, y);
        if (s % 5 == 0)
            body += fmt::format(R"(<text x="{}" y="{}" font-size="9" text-anchor="middle">{}</text>)", x, bottom + 12, s + 1);
    }
    body += fmt::format(R"(<path d="{}" stroke="#000" stroke-width="1" fill="none"/>)", points);
    const double phase = left + 10 + step * 11.5;
    body += fmt::format(R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="#000" stroke-dasharray="4 3"/>)", phase, top,
                        phase, bottom);
    body += fmt::format(R"(<text x="{}" y="{}" font-size="10">Baseline</text>)", left + 14, top + 12);
    body += fmt::format(R"(<text x="{}" y="{}" font-size="10">Intervention</text>)", phase + 6, top + 12);
    body += fmt::format(R"(<text x="{}" y="{}" font-size="10" text-anchor="middle">Sessions</text>)", width / 2,
                        height - 10);
    body += fmt::format(R"(<text x="12" y="{}" font-size="10" font-style="italic" text-anchor="middle" )"
                        R"svg(transform="rotate(-90 12 {})">Percent of intervals</text>)svg",
                        height / 2, height / 2);
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}pt" height="{}pt" viewBox="0 0 {} {}" )"
                       R"(font-family="TeX Gyre Heros, Helvetica, Arial, sans-serif">{}</svg>)",
                       width, height, width, height, body);
}

const std::string& page_figure()
{
    static const std::string svg = figure_of(468, 300);
    return svg;
}

// Exports the page's figure in `format` per iteration; reports the file size.
void export_page_figure(benchmark::State& state, const char* format, std::optional<std::uint32_t> dpi, double target_ms)
{
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = render_figure_export(page_figure(), format, 468, 300, dpi);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
        else size = bytes->size();
    }
    state.counters["file_KiB"] = static_cast<double>(size) / 1024.0;
    state.counters["target_ms"] = target_ms;
}

void BM_FigureExport_Png300Dpi(benchmark::State& state) { export_page_figure(state, "png", 300, 300); }
BENCHMARK(BM_FigureExport_Png300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FigureExport_Pdf(benchmark::State& state) { export_page_figure(state, "pdf", std::nullopt, 150); }
BENCHMARK(BM_FigureExport_Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// As a practitioner exports: seconds apart, so the helper started after the
// last export is ready when the next one is asked for. The pause between
// exports is not timed.
void export_page_figure_paced(benchmark::State& state, const char* format, std::optional<std::uint32_t> dpi)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        state.ResumeTiming();
        auto bytes = render_figure_export(page_figure(), format, 468, 300, dpi);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
    }
}
void BM_FigureExport_Png300DpiPaced(benchmark::State& state) { export_page_figure_paced(state, "png", 300); }
BENCHMARK(BM_FigureExport_Png300DpiPaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
void BM_FigureExport_PdfPaced(benchmark::State& state) { export_page_figure_paced(state, "pdf", std::nullopt); }
BENCHMARK(BM_FigureExport_PdfPaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What the exports above cost beyond drawing: the same figures drawn in this
// process, with no child to start.
void draw_page_figure_here(benchmark::State& state, const char* format, std::optional<std::uint32_t> dpi)
{
    for (auto _ : state) {
        auto bytes = corvane::exports::render_figure_here(page_figure(), format, 468, 300, dpi);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
    }
}
void BM_FigureExport_Png300DpiDrawnHere(benchmark::State& state) { draw_page_figure_here(state, "png", 300); }
BENCHMARK(BM_FigureExport_Png300DpiDrawnHere)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_FigureExport_PdfDrawnHere(benchmark::State& state) { draw_page_figure_here(state, "pdf", std::nullopt); }
BENCHMARK(BM_FigureExport_PdfDrawnHere)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under both: reading the same SVG and checking its size.
void BM_FigureExport_ParseOnlyBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        auto parsed = parse_figure_svg(page_figure(), 468, 300);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_FigureExport_ParseOnlyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reply as the page receives it: the PNG's bytes as JSON numbers.
void BM_FigureExport_PngReplyText(benchmark::State& state)
{
    auto png = render_figure_export(page_figure(), "png", 468, 300, 300);
    if (!png) {
        state.SkipWithError(png.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(corvane::exports::figure_bytes_reply(*png));
}
BENCHMARK(BM_FigureExport_PngReplyText)->Unit(benchmark::kMillisecond)->UseRealTime();

double first_png_job()
{
    const std::string& svg = page_figure();
    bool ok = false;
    double seconds = corvane::bench::timed([&] { ok = render_figure_export(svg, "png", 468, 300, 300).has_value(); });
    if (!ok) std::exit(1);
    return seconds;
}
corvane::bench::RegisterChildJob register_first_png("figure_first_png", first_png_job);

void BM_FigureExport_FirstPngInFreshChild(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(corvane::bench::run_in_fresh_child("figure_first_png").seconds);
}
BENCHMARK(BM_FigureExport_FirstPngInFreshChild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 2400 x 2400 pt at 300 dpi is 10000 x 10000 pixels: exactly the ceiling.
double ceiling_png_job()
{
    const std::string svg = figure_of(2400, 2400);
    bool ok = false;
    double seconds = corvane::bench::timed([&] { ok = render_figure_export(svg, "png", 2400, 2400, 300).has_value(); });
    if (!ok) std::exit(1);
    return seconds;
}
corvane::bench::RegisterChildJob register_ceiling_png("figure_ceiling_png", ceiling_png_job);

void BM_FigureExport_CeilingPngPeakMemoryInFreshChild(benchmark::State& state)
{
    corvane::bench::ChildFigures figures;
    for (auto _ : state) {
        figures = corvane::bench::run_in_fresh_child("figure_ceiling_png");
        state.SetIterationTime(figures.seconds);
    }
    state.counters["child_peak_MB"] = figures.peak_mib * 1.048576;
    state.counters["target_MB"] = 450;
}
BENCHMARK(BM_FigureExport_CeilingPngPeakMemoryInFreshChild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
