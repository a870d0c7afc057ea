// The reply writer alone: the 10,000-session reply (about 20 MB) written
// from values already in memory with the calls the list commands make, as
// the first call of a freshly executed process and as a warm call. The first
// call pays for every page the writer touches for the first time, so it
// shows how the writer grows its buffer.
// Ratios are read from one run with --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "commands/json_writer.h"

#include "fresh_child.h"

namespace {

using corvane::commands::JsonWriter;

constexpr int kRows = 10000;

struct DumpText {
    std::string text;
};
using CellValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, DumpText>;

struct Cell {
    std::string key; // as written_key made it
    CellValue value;
};

// One session-shaped row per index, about 2 KB of JSON: texts, numbers,
// flags, nulls and stored JSON documents.
std::vector<std::vector<Cell>> make_rows()
{
    const std::string grid = [] {
        std::string g = "[";
        for (int i = 0; i < 40; ++i) g += i ? ",[true,false]" : "[true,false]";
        return g + "]";
    }();
    std::vector<std::vector<Cell>> rows;
    rows.reserve(kRows);
    auto key = [](const char* name) { return JsonWriter::written_key(name); };
    for (int i = 0; i < kRows; ++i) {
        std::vector<Cell> row;
        row.push_back({key("abcEntries"), DumpText{"[]"}});
        row.push_back({key("behaviors"), DumpText{R"([{"id":"b1","name":"Out of seat"},{"id":"b2","name":"Calling out"}])"}});
        row.push_back({key("context"), std::string("Math")});
        row.push_back({key("createdAt"), std::string("2024-03-01 10:00:00")});
        row.push_back({key("data"), DumpText{grid}});
        row.push_back({key("date"), std::string("2024-03-01T10:" + std::to_string(i % 60) + ":00.000Z")});
        row.push_back({key("duration"), std::int64_t{600}});
        row.push_back({key("id"), std::string("session-" + std::to_string(i))});
        row.push_back({key("intervalCount"), std::int64_t{40}});
        row.push_back({key("intervalSec"), std::int64_t{15}});
        row.push_back({key("logEntries"),
                       DumpText{R"([{"elapsed":30,"id":"n1","role":"note","text":"Started late"},{"elapsed":300,"id":"n2","role":"note","text":"Fire drill"}])"}});
        row.push_back({key("method"), std::string("PARTIAL_INTERVAL")});
        row.push_back({key("observationDuration"), 600.5});
        row.push_back({key("pauses"), DumpText{R"([{"end":"2024-03-01T10:05:00Z","reason":"observer","start":"2024-03-01T10:04:00Z"}])"}});
        row.push_back({key("peerEnabled"), true});
        row.push_back({key("phase"), std::string("Baseline")});
        row.push_back({key("sessionNotes"), std::string("Quiet room after lunch. \"Line\"\n" + std::string(300, 'q'))});
        row.push_back({key("studentId"), std::string("many")});
        row.push_back({key("studentName"), std::string("Zoë Student")});
        row.push_back({key("summary"), std::string(600, 's')});
        row.push_back({key("teacher"), std::monostate{}});
        row.push_back({key("updatedAt"), std::string("2024-03-01 10:10:00")});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string write_reply(const std::vector<std::vector<Cell>>& rows)
{
    JsonWriter out;
    out.reserve(16 * 1024); // as the list commands start
    out.begin_array();
    for (const auto& row : rows) {
        out.begin_object();
        for (const auto& cell : row) {
            out.key_written(cell.key);
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::monostate>) out.null();
                    else if constexpr (std::is_same_v<V, bool>) out.boolean(v);
                    else if constexpr (std::is_same_v<V, std::int64_t>) out.integer(v);
                    else if constexpr (std::is_same_v<V, double>) out.number(v);
                    else if constexpr (std::is_same_v<V, std::string>) {
                        if (!out.string_if_valid(v)) std::abort();
                    } else if (!out.dump_form_text(v.text)) std::abort();
                },
                cell.value);
        }
        out.end_object();
    }
    out.end_array();
    return std::move(out).finish().take();
}

double first_write_job()
{
    auto rows = make_rows();
    std::string reply;
    double seconds = corvane::bench::timed([&] { reply = write_reply(rows); });
    if (reply.size() < 1000000) std::abort();
    return seconds;
}
corvane::bench::RegisterChildJob register_first_write("reply_writer_first", first_write_job);

// The first call: one write in a freshly executed process.
void BM_ReplyWriter10kSessionsFirstCall(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(corvane::bench::run_in_fresh_child("reply_writer_first").seconds);
}
BENCHMARK(BM_ReplyWriter10kSessionsFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The warm call: the same write repeated in this process after one untimed write.
void BM_ReplyWriter10kSessionsWarm(benchmark::State& state)
{
    static const auto rows = make_rows();
    std::string reply = write_reply(rows);
    for (auto _ : state) {
        reply = write_reply(rows);
        benchmark::DoNotOptimize(reply);
    }
    state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}
BENCHMARK(BM_ReplyWriter10kSessionsWarm)->Unit(benchmark::kMillisecond);

} // namespace
