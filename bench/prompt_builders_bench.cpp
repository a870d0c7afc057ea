// The prompt builders, each against reading the same input record alone (the
// record reader over the JSON text):
// - the session summary prompt of 20 notes, and of 500 entries with a
//   720 x 6 interval grid and 30 activity periods;
// - the rate spreads over 2,000 intervals x 10 behaviours with 50 activity
//   spans in 20 groups;
// - the session digest prompt of 50 notes and 10 activities;
// - the cross-session summary prompt over 50 digests and 10 phases.
// "Whole" reads the text and builds the messages, as the command does.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "analysis/reader.h"
#include "prompts/activity_spans.h"
#include "prompts/cross_session_prompt.h"
#include "prompts/digest_prompt.h"
#include "prompts/narrative_observation.h"
#include "prompt_packs/policy_pack.h"
#include "prompts/summary_prompt.h"

namespace {

using corvane::analysis::CrossSessionSummaryInput;
using corvane::analysis::read_record_text;
using corvane::analysis::SessionDigestInput;
using corvane::analysis::SummaryPromptInput;
namespace prompts = corvane::prompts;

// Each text is its own key in brackets and a newline. The keys are read by the index of the text,
// so kSummaryPackKeys must have at least as many entries as there are texts, in the same order.
prompts::SummaryPackTexts summary_texts()
{
    prompts::SummaryPackTexts texts;
    for (std::size_t i = 0; i < texts.texts.size(); ++i) texts.texts[i] = fmt::format("[{}]\n", prompts::kSummaryPackKeys[i]);
    return texts;
}

// Builds one session record as JSON text by plain concatenation, with no escaping, so any text
// added here must already be valid inside a JSON string. An argument of 0 for intervals or periods
// leaves out the whole "data" or "activityLog" field instead of writing an empty array.
std::string summary_json(int notes, int intervals, int behaviors, int periods)
{
    // This array goes into the record below as a format argument, so its braces are copied as they
    // are; only braces in a format string itself have to be doubled.
    std::string b = "[";
    for (int i = 0; i < behaviors; ++i) b += fmt::format(R"({}{{"name":"Behavior {}","definition":"Seen & noted"}})", i ? "," : "", i);
    b += "]";
    std::string out = fmt::format(R"({{"config":{{"studentName":"Maya Lopez","studentPronouns":"she/her","method":"PARTIAL_INTERVAL",)"
                                  R"("totalMin":120,"intervalSec":10,"behaviors":{},"context":"Math & reading","date":"March 5, 2025",)"
                                  R"("time":"8:00 to 10:00 AM"}},"stats":[)",
                                  b);
    // One entry per behaviour, in the order of the config's list. The figures are fixed by the
    // index and are not counted from the grid below.
    for (int i = 0; i < behaviors; ++i) out += fmt::format(R"({}{{"pct":{},"occurred":{},"scored":700}})", i ? "," : "", 10 + i, 70 + i);
    out += R"(],"logEntries":[)";
    // Notes carry <, > and & in their text. Intervals count from 1 while elapsed starts at 0: note
    // 19 has interval 20 and elapsed 266.
    for (int i = 0; i < notes; ++i)
        out += fmt::format(R"({}{{"text":"Left seat <again> & walked to the window, note {}","interval":{},"tags":["off-task","peer"],"elapsed":{}}})",
                           i ? "," : "", i, i + 1, i * 14);
    out += "]";
    if (intervals > 0) {
        out += R"(,"data":[)";
        for (int k = 0; k < intervals; ++k) {
            out += k ? ",[" : "[";
            // As 7 and 5 share no factor, each behaviour is true in exactly one of any five
            // successive intervals: 144 of 720. Row 0 marks behaviours 0 and 5, row 1 marks
            // behaviour 3.
            for (int i = 0; i < behaviors; ++i) out += fmt::format("{}{}", i ? "," : "", (k * 7 + i) % 5 == 0 ? "true" : "false");
            out += "]";
        }
        out += "]";
    }
    if (periods > 0) {
        out += R"(,"activityLog":[)";
        // Seconds per period, at 10 seconds an interval: 720 intervals over 30 periods give 240.
        // The periods then lie end to end, and the names repeat after six. The division is reached
        // only with periods above 0.
        const int span = intervals * 10 / periods;
        for (int p = 0; p < periods; ++p)
            out += fmt::format(R"({}{{"activity":"activity-{}","startElapsed":{},"endElapsed":{}}})", p ? "," : "", p % 6, p * span, (p + 1) * span);
        out += "]";
    }
    // The record's closing brace must stay the last character, because BM_RateSpreads removes it
    // to append a field.
    return out + R"(,"sessionNotes":"Sub teacher today","duration":7200})";
}

// With whole false only the reader runs, so the difference between the two runs is the cost of
// composing the messages. The text is read again in every iteration in both cases.
void summary_prompt(benchmark::State& state, const std::string& text, bool whole)
{
    const auto texts = summary_texts();
    for (auto _ : state) {
        auto input = read_record_text<SummaryPromptInput>(text);
        if (!input) state.SkipWithError(input.error().c_str());
        if (whole) {
            auto messages = prompts::compose_summary_prompt(*input, texts);
            if (!messages) state.SkipWithError(messages.error().c_str());
            benchmark::DoNotOptimize(messages);
        }
        benchmark::DoNotOptimize(input);
    }
}

void BM_SummaryPrompt20Notes(benchmark::State& state)
{
    // Static because the library may call this function several times, for both arguments and
    // while it settles the iteration count; the text is built once, outside the timed loop.
    static const std::string text = summary_json(20, 0, 3, 0);
    summary_prompt(state, text, state.range(0) == 1);
}
BENCHMARK(BM_SummaryPrompt20Notes)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SummaryPrompt500EntriesGrid(benchmark::State& state)
{
    // 720 intervals of 10 seconds make 7,200 seconds, which agrees with the record's fixed
    // totalMin of 120 and duration of 7200.
    static const std::string text = summary_json(500, 720, 6, 30);
    summary_prompt(state, text, state.range(0) == 1);
}
BENCHMARK(BM_SummaryPrompt500EntriesGrid)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RateSpreads(benchmark::State& state)
{
    static const std::string text = [] {
        std::string t = summary_json(1, 2000, 10, 0);
        // Reopens the finished record so that an activity log can follow. This relies on periods
        // being 0 above; otherwise the record would hold "activityLog" twice.
        t.pop_back();
        t += R"(,"activityLog":[)";
        // 50 spans of 400 seconds cover the 20,000 seconds of the grid exactly, 40 intervals each.
        // With p % 20, activities 0 to 9 get three spans and 10 to 19 get two, so spans of one
        // activity lie far apart.
        for (int p = 0; p < 50; ++p)
            t += fmt::format(R"({}{{"activity":"activity-{}","startElapsed":{},"endElapsed":{}}})", p ? "," : "", p % 20, p * 400, (p + 1) * 400);
        return t + "]}";
    }();
    for (auto _ : state) {
        auto input = read_record_text<SummaryPromptInput>(text);
        if (state.range(0) == 1) {
            // The spans come first because the spreads are worked out per activity from them; both
            // steps count towards the "whole" time.
            auto spans = prompts::collect_activity_spans(input->activity_log, input->activity_set);
            auto spreads = prompts::rate_spreads_by_activity(*input, spans);
            // Guards the measurement: a result without one spread for each of the 10 behaviours
            // marks the run as failed.
            if (spreads.size() != 10) state.SkipWithError("expected one spread per behaviour");
            benchmark::DoNotOptimize(spreads);
        }
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_RateSpreads)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DigestPrompt(benchmark::State& state)
{
    static const std::string text = [] {
        std::string t = R"({"studentName":"Maya","date":"2025-03-05","method":"PARTIAL_INTERVAL","duration":3600,"intervalCount":360,)"
                        R"("behaviorRates":[{"name":"Off-task","pct":25.4},{"name":"Calling out","pct":3}],"notes":[)";
        // One note a minute, the last at 2,940 seconds, inside the session's 3,600.
        for (int i = 0; i < 50; ++i)
            t += fmt::format(R"({}{{"text":"Note {} about the student & the <class>","elapsed":{},"tags":["a","b"]}})", i ? "," : "", i, i * 60);
        t += R"(],"activityBreakdown":[)";
        // Each activity gives one behaviour as a percentage and the other as a total with a rate,
        // so both shapes of a rate are read.
        for (int a = 0; a < 10; ++a)
            t += fmt::format(R"({}{{"activity":"Activity {}","timePct":10,"behaviorRates":[{{"name":"Off-task","pct":{}}},{{"name":"Calling out","total":3,"rate":0.25}}]}})",
                             a ? "," : "", a, a * 3);
        return t + "]}";
    }();
    prompts::DigestPackTexts texts;
    // Assigned by position, so the order here has to follow the order of the pack's texts.
    texts.texts = {"[digest.system]", "[digest.sparse_data_instruction]"};
    for (auto _ : state) {
        auto input = read_record_text<SessionDigestInput>(text);
        if (!input) state.SkipWithError(input.error().c_str());
        if (state.range(0) == 1) {
            auto messages = prompts::compose_session_digest_prompt(*input, texts);
            benchmark::DoNotOptimize(messages);
        }
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_DigestPrompt)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CrossSessionPrompt(benchmark::State& state)
{
    static const std::string text = [] {
        std::string t = R"({"studentName":"Maya Lopez","dateRange":"2024-09-03 to 2025-05-20","sessionCount":50,"sessionDigests":[)";
        // The day stays within 1 to 28, so every month gets a valid date. Entry 12 is 2025-01-13,
        // after entry 11's 2025-12-12, so the digests are not in date order. Their number must
        // match the sessionCount written above.
        for (int i = 0; i < 50; ++i)
            t += fmt::format(R"({}{{"date":"2025-{:02}-{:02}","digest":"Maya Lopez (she/her) was off task in {}% of intervals during math & reading; she returned to work after redirects.","context":" Room {} "}})",
                             i ? "," : "", i % 12 + 1, i % 28 + 1, i, i);
        t += R"(],"phaseStats":[)";
        for (int p = 0; p < 10; ++p)
            t += fmt::format(R"({}{{"phase":"Phase {}","startDate":"2025-01-{:02}","endDate":"2025-02-{:02}","behaviors":[{{"name":"Off-task","mean":{},"sd":4.2,"min":3,"max":60,"n":5}},{{"name":"Calling out","mean":0.3,"sd":1,"min":0,"max":4,"n":5}}],"regression":[{{"name":"Off-task","direction":"decreasing","slope":-0.126}}]}})",
                             p ? "," : "", p, p + 1, p + 1, 40 - p);
        // The antecedents mix a bare string with a tag and count object, so the reader meets both
        // forms in one list.
        t += R"(],"abcChainData":[{"behavior":"Hit","total":12,"topChain":{"pair":"demand -> escape","count":5},"antecedents":["transition",{"tag":"demand","count":5}],"consequences":[{"tag":"escape","count":7}]}]})";
        return t;
    }();
    prompts::CrossSessionPackTexts texts;
    // Same pattern as summary_texts, with this prompt's own keys; it runs before the loop and is
    // not timed.
    for (std::size_t i = 0; i < texts.texts.size(); ++i) texts.texts[i] = fmt::format("[{}]\n", prompts::kCrossSessionPackKeys[i]);
    for (auto _ : state) {
        auto input = read_record_text<CrossSessionSummaryInput>(text);
        if (!input) state.SkipWithError(input.error().c_str());
        if (state.range(0) == 1) {
            auto messages = prompts::compose_cross_session_summary_prompt(*input, texts);
            if (!messages) state.SkipWithError(messages.error().c_str());
            benchmark::DoNotOptimize(messages);
        }
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_CrossSessionPrompt)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
