// Reading analysis records from the JSON text a prompt or check command
// receives, against the JSON library's parse of the same text alone:
// - 5,000 mixed session entries (about 1 MB) in a summary input;
// - a 5 MB summary input (entries, long notes, a 720 x 6 interval grid);
// - a summary input whose grid nests 100,000 levels deep, refused.
// "FromTree" reads the tree a command receives from the dispatcher (its
// parse not counted). Ratios are read from one run with
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/prompt_inputs.h"
#include "analysis/reader.h"

namespace {

using corvane::analysis::read_record;
using corvane::analysis::read_record_text;
using corvane::analysis::SummaryPromptInput;
using Json = nlohmann::json;

// A complete JSON object, because summary_input and deep_grid_text splice it in as the value of
// "config". It reaches fmt as an argument, not as format text, so its braces stay single.
constexpr const char* kConfig =
    R"({"studentName":"Ada Lovelace","studentPronouns":"she/her/her","method":"ABC","totalMin":30,"intervalSec":15,)"
    R"("totalIntervals":120,"behaviors":[{"name":"Out of seat","definition":"Leaves the assigned seat for 3 s or more","id":"b1","color":"#c33"},)"
    R"({"name":"Calling out","definition":"Speaks without being called on","id":"b2","color":"#33c"}],)"
    R"("peerEnabled":false,"context":"Math, small group","date":"March 5, 2025","time":"9:05 to 9:35 AM","studentId":"s1"})";

// One entry of each kind in turn, each with the extra keys the page keeps.
void append_entry(std::string& lists_log, std::string& lists_abc, std::string& lists_narrative, std::string& lists_duration,
                  std::string& lists_latency, std::string& lists_activity, int i, std::size_t note_words)
{
    std::string note;
    // Every seventh word is the longer one: 4 words contain none, 40 words contain five (w = 6,
    // 13, 20, 27, 34) and come to 35 * 8 + 5 * 9 = 325 bytes.
    for (std::size_t w = 0; w < note_words; ++w) note += w % 7 == 6 ? "quietly, " : "student ";
    note += fmt::format("(entry {}) caf\\u00e9 \\\"quoted\\\"", i);
    // Called before an object is appended, so the separator stands between elements and a list
    // never starts or ends with a comma.
    auto comma = [](std::string& list) {
        if (!list.empty()) list += ',';
    };
    // Taking the kinds in turn keeps the lists even: 5,000 entries give 834 each to cases 0 and 1
    // and 833 to the others, while 12,000 give 2,000 to each.
    switch (i % 6) {
    case 0:
        comma(lists_log);
        // Doubled braces are fmt's escape for literal ones, and numbered arguments let one value
        // fill several keys. Entry 6 gets elapsed 18.5, wallSec 18 and minute 06. The remainders
        // keep the interval below the 120 in kConfig and the minute below 60.
        lists_log += fmt::format(R"({{"id":"n{0}","role":"note","text":"{1}","interval":{2},"tags":["on-task","transition"],)"
                                 R"("elapsed":{3}.5,"wallSec":{3},"timestamp":"2025-03-05T09:{4:02}:00.000Z"}})",
                                 i, note, i % 120, i * 3, i % 60);
        break;
    case 1:
        comma(lists_abc);
        // This kind carries nested objects, an explicit null and, under "antecedent" alone,
        // "tagIds", so the reader meets more than flat records.
        lists_abc += fmt::format(R"({{"id":"e{0}","behaviors":["Out of seat","Calling out"],"behaviorDescription":"{1}",)"
                                 R"("antecedent":{{"tags":["Demand"],"text":"Asked to start the worksheet","tagIds":["t1"]}},)"
                                 R"("consequence":{{"tags":["Attention"],"text":"Teacher redirected"}},"elapsed":{2},"wallSec":{2},)"
                                 R"("activity":"small-group","activityText":null,"source":"phone","draft":false}})",
                                 i, note, i * 3);
        break;
    case 2:
        comma(lists_narrative);
        lists_narrative += fmt::format(R"({{"id":"r{0}","text":"{1}","elapsed":{2}.25,"wallSec":{2},"tags":["peer"]}})", i,
                                       note, i * 3);
        break;
    case 3:
        comma(lists_duration);
        // The times agree with the fixed duration: entry 3 starts at 9 and ends at 21.5, which is
        // 12.5 apart.
        lists_duration += fmt::format(R"({{"id":"d{0}","behaviorName":"Out of seat","duration":12.5,"startElapsed":{1},)"
                                      R"("endElapsed":{2}.5,"wallSec":{1}}})",
                                      i, i * 3, i * 3 + 12);
        break;
    case 4:
        comma(lists_latency);
        // Counting from zero, behaviorIndex 1 is the "Calling out" entry of kConfig, so the name
        // and the index must change together.
        lists_latency += fmt::format(R"({{"behaviorName":"Calling out","latency":4.2,"noResponse":false,"behaviorIndex":1,)"
                                     R"("trialNumber":{0},"promptElapsed":{1},"responseElapsed":{1}.2,)"
                                     R"("timestamp":"2025-03-05T09:{2:02}:00.000Z","notes":"{3}"}})",
                                     i, i * 3, i % 60, note);
        break;
    default:
        comma(lists_activity);
        // Reached for remainder 5. Entry 5 runs from 15 to 75, and the same pair fills the elapsed
        // and the wall-clock keys.
        lists_activity += fmt::format(R"({{"activity":"other","text":"{0}","startElapsed":{1},"endElapsed":{2},)"
                                      R"("startWallSec":{1},"endWallSec":{2}}})",
                                      note, i * 3, i * 3 + 60);
        break;
    }
}

// A summary input of `entries` mixed entries with notes of `note_words`
// words, and an interval grid of `intervals` x 6 cells.
std::string summary_input(int entries, std::size_t note_words, int intervals)
{
    // Six separate strings are filled in one pass because the kinds alternate while the JSON holds
    // each kind in its own array. With no entries they stay empty and the arrays become [].
    std::string log, abc, narrative, duration, latency, activity;
    for (int i = 0; i < entries; ++i) append_entry(log, abc, narrative, duration, latency, activity, i, note_words);
    std::string grid;
    // A row mixes booleans, null, a number and a string, and its last cell alternates: row 0 ends
    // in false, row 1 in true. 720 rows give 4,320 cells.
    for (int i = 0; i < intervals; ++i) grid += fmt::format("{}[true,false,null,1,\"needs_review\",{}]", i ? "," : "", i % 2 ? "true" : "false");
    // The placeholders are filled by position, so the arguments must keep the order of the keys.
    // Two swapped lists would still give well-formed JSON, but with entries under the wrong key.
    return fmt::format(R"({{"config":{},"stats":[{{"pct":12.5,"occurred":15,"scored":120,"n":3}},{{"pct":0,"occurred":0,"scored":120}}],)"
                       R"("logEntries":[{}],"abcEntries":[{}],"narrativeEntries":[{}],"durationEntries":[{}],"latencyEntries":[{}],)"
                       R"("activityLog":[{}],"data":[{}],"activitySet":[{{"id":"small-group","label":"Small group","abbr":"SG"}}],)"
                       R"("peerEnabled":false,"duration":1800,"sessionNotes":"Calm start.","providerTier":"local","contextSize":8192,)"
                       R"("constraints":{{"validated":[{{"claim":"Left the seat twice","type":"event","source":"s","noteIndices":[1]}}],"dropped":[]}},"shedLevel":0}})",
                       kConfig, log, abc, narrative, duration, latency, activity, grid);
}

// Built on the first call and kept for the life of the process. The benchmarks ask for it before
// their timed loop, so building it is not measured, and repeated calls by the library reuse it.
const std::string& mixed_entries_text()
{
    static const std::string text = summary_input(5000, 4, 120);
    return text;
}

const std::string& five_megabyte_text()
{
    static const std::string text = summary_input(12000, 40, 720);
    return text;
}

const std::string& deep_grid_text()
{
    // Opening and closing brackets balance, counting the array of "data" itself, so the text is
    // well-formed JSON and depth is what remains to refuse.
    static const std::string text = std::string(R"({"config":)") + kConfig + R"(,"data":[)" + std::string(100000, '[') + "1" +
                                    std::string(100000, ']') + "]}";
    return text;
}

// Call it after the timed loop, since the byte total is the iteration count times the text size.
// input_MB is in decimal megabytes.
void report_size(benchmark::State& state, const std::string& text)
{
    state.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_alone(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        // The tree is local to the loop body, so freeing it is timed along with the parse. The two
        // read helpers likewise time the release of their result.
        Json tree = Json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    report_size(state, text);
}

void read_from_text(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        auto input = read_record_text<SummaryPromptInput>(text);
        // A failed read could end early and pass for a fast one. abort stops the run in release
        // builds too, where an assert may be compiled out.
        if (!input) std::abort();
        benchmark::DoNotOptimize(input);
    }
    report_size(state, text);
}

void read_from_tree(benchmark::State& state, const std::string& text)
{
    // Parsed once, outside the loop. The throughput is still reported against the text's size, so
    // it compares directly with the other two helpers.
    const Json tree = Json::parse(text);
    for (auto _ : state) {
        auto input = read_record<SummaryPromptInput>(tree);
        if (!input) std::abort();
        benchmark::DoNotOptimize(input);
    }
    report_size(state, text);
}

void BM_MixedEntries5000_ParseAlone(benchmark::State& state) { parse_alone(state, mixed_entries_text()); }
void BM_MixedEntries5000_ReadFromText(benchmark::State& state) { read_from_text(state, mixed_entries_text()); }
void BM_MixedEntries5000_ReadFromTree(benchmark::State& state) { read_from_tree(state, mixed_entries_text()); }
BENCHMARK(BM_MixedEntries5000_ParseAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedEntries5000_ReadFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedEntries5000_ReadFromTree)->Unit(benchmark::kMillisecond);

void BM_SummaryInput5MB_ParseAlone(benchmark::State& state) { parse_alone(state, five_megabyte_text()); }
void BM_SummaryInput5MB_ReadFromText(benchmark::State& state) { read_from_text(state, five_megabyte_text()); }
void BM_SummaryInput5MB_ReadFromTree(benchmark::State& state) { read_from_tree(state, five_megabyte_text()); }
BENCHMARK(BM_SummaryInput5MB_ParseAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryInput5MB_ReadFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryInput5MB_ReadFromTree)->Unit(benchmark::kMillisecond);

// The grid nests 100,000 levels deep: refused with the reader's text.
void BM_DeepGrid100000_RefusedFromText(benchmark::State& state)
{
    const std::string& text = deep_grid_text();
    for (auto _ : state) {
        auto input = read_record_text<SummaryPromptInput>(text);
        // Acceptance and refusal for another reason both end the run. The order matters: error()
        // may be called only once input is known to hold no value. The prefix test leaves the rest
        // of the message free to change.
        if (input || !input.error().starts_with("invalid value: sequence nested more than 256 levels deep")) std::abort();
        benchmark::DoNotOptimize(input);
    }
    report_size(state, text);
}
BENCHMARK(BM_DeepGrid100000_RefusedFromText)->Unit(benchmark::kMillisecond);

} // namespace
