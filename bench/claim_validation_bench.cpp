// The claim and prose checks on one session, against reading the same input
// alone (the record reader over the JSON text):
// - validate_claims: 60 claims against 200 and against 2,000 narrative
//   entries;
// - validate_prose: 5 KB of prose against 200 and 2,000 entries;
// - the first compilation of every pattern, in a freshly executed process.
// "Whole" is what the command does with the text it receives: read, check,
// write the reply.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "analysis/reader.h"
#include "analysis/validation_inputs.h"
#include "fresh_child.h"
#include "validation/claim_check.h"
#include "validation/patterns.h"
#include "validation/prose_check.h"

namespace {

using corvane::analysis::read_record_text;
using corvane::analysis::ValidateClaimsInput;
using corvane::analysis::ValidateProseInput;

// The quotes are already escaped for JSON: the C++ literal leaves a backslash and a quote in the
// string, because entries_json pastes these texts into its output without escaping them. A new
// text must be escaped the same way, or the reader will refuse the input.
const char* const kEntryTexts[] = {
    "Student left seat and walked to the window; teacher redirected him 2 times",
    "Called out \\\"I don't wanna do this\\\" during the worksheet",
    "Put head down on desk right after the timer rang",
    "Worked quietly on problems 4 through 9 for about 3 minutes",
    "Threw pencil at a peer; peer laughed and teacher gave a reprimand",
    "Rocked in chair while the class read aloud at 9:42",
};

// Entry i uses text i % 6, and its wording carries the 1-based number i + 1 while its id stays
// 0-based. With i = 7 the text is "Called out ... in entry 8", the id is n7 and elapsed is 63.
// Each third entry is tagged "escape", so 200 entries give 67 "escape" and 133 "attention", the
// counts claims_input writes by hand.
std::string entries_json(int n)
{
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += fmt::format(R"({{"elapsed":{},"wallSec":{},"text":"{} in entry {}","tags":["{}"],"id":"n{}"}})", i * 9, i * 9 + 2,
                           kEntryTexts[i % 6], i + 1, i % 3 == 0 ? "escape" : "attention", i);
    }
    return out + "]";
}

// The entry number of the i-th entry written with text `kind` (0 to 5).
int nth(int kind, int i, int entries) { return kind + 1 + 6 * (i % (entries / 6)); }

// Always writes 60 claims; `entries` only sets how far their note numbers spread. The six kinds
// rotate with i % 6, the same order as kEntryTexts, so each claim cites an entry that holds its
// matching text.
std::string claims_json(int entries)
{
    std::string out = "[";
    for (int i = 0; i < 60; ++i) {
        if (i) out += ',';
        // The factor 7 scatters the citations over the session. With 200 entries there are 33 full
        // groups of six, so i = 6 gives group 42 % 33 = 9 and entry 1 + 6 * 9 = 55.
        const int e = nth(i % 6, i * 7, entries);
        switch (i % 6) {
        case 0:
            out += fmt::format(R"({{"claim":"The student left his seat and walked to the window","source":"notes","type":"event","noteIndices":[{}],"quote":"{}:{:02} \u2014 Student left seat and walked to the window"}})",
                               e, (e - 1) * 9 / 60, (e - 1) * 9 % 60);
            break;
        case 1:
            // Cites two entries with the same text, one group apart: for i = 1 and 200 entries
            // they are 44 and 50.
            out += fmt::format(R"({{"claim":"He called out that he did not want to do this","source":"notes","type":"temporal","noteIndices":[{},{}],"quote":"called out"}})",
                               e, nth(1, i * 7 + 1, entries));
            break;
        case 2:
            out += fmt::format(R"({{"claim":"He put his head down shortly after the timer rang","source":"notes","type":"event","noteIndices":[{}],"quote":"put head down"}})", e);
            break;
        case 3:
            out += fmt::format(R"({{"claim":"He worked on problems 4 through 9 for about 3 minutes","source":"notes","type":"quantitative","noteIndices":[{}],"quote":"worked quietly"}})", e);
            break;
        case 4:
            // Unlike the claims above, this one adds a cause and a conclusion that the cited entry
            // does not state.
            out += fmt::format(R"({{"claim":"He threw a pencil because he was avoiding the task, which proves escape","source":"notes","type":"event","noteIndices":[{}],"quote":"threw pencil"}})", e);
            break;
        default:
            out += fmt::format(R"({{"claim":"He always rocked in his chair at 9:42","source":"notes","type":"temporal","noteIndices":[{}],"quote":"rocked in chair"}})", e);
        }
    }
    return out + "]";
}

// The size is tested before each round, so the result ends with a whole sentence and may pass 5300
// bytes. The quotes are escaped for JSON here too and shrink by a byte each once read. Full stops
// also occur inside sentences, in "Dr.", "stop. now." and "8.5". For i = 8 the text says 9th
// minute, 1 times, 9:24 and 8.5 per hour.
std::string prose_text()
{
    std::string prose;
    for (int i = 0; prose.size() < 5300; ++i)
        prose += fmt::format("During the {}th minute the student left his seat {} times and returned at 9:{:02}. "
                             "Dr. Lee noted \\\"stop. now.\\\" and the rate was {}.5 per hour! ",
                             i + 1, i % 7, (i * 3) % 60, i);
    return prose;
}

// Both sizes are built on the first call, whichever is asked for, and live until the process
// exits, so callers may keep the reference. Any argument other than 200 selects the large input.
const std::string& claims_input(int entries)
{
    // The totals must agree with entries_json: 200 entries nine seconds apart end at 1791, inside
    // the 1800 seconds that 9:05 to 9:35 also spans. Doubled braces are literal ones to fmt.
    static const std::string small = fmt::format(
        R"({{"claims":{},"narrativeEntries":{},"sessionNotes":"Observed 30 minutes in math; 2 breaks.","narrativeStats":{{"totalEntries":200,"tagCounts":{{"escape":67,"attention":133}}}},"resolvedElapsedSec":1800,"observationDate":"March 5, 2025","observationTime":"9:05 to 9:35 AM","stats":null}})",
        claims_json(200), entries_json(200));
    static const std::string large = fmt::format(
        R"({{"claims":{},"narrativeEntries":{},"sessionNotes":"Observed 30 minutes in math; 2 breaks.","narrativeStats":{{"totalEntries":2000,"tagCounts":{{"escape":667,"attention":1333}}}},"resolvedElapsedSec":18000,"observationDate":"March 5, 2025","observationTime":"9:05 to 2:05 PM","stats":null}})",
        claims_json(2000), entries_json(2000));
    return entries == 200 ? small : large;
}

// The prose is the same in both sizes, so a difference between the two timings comes from the
// session around it, chiefly the number of entries.
const std::string& prose_input(int entries)
{
    static const std::string small = fmt::format(
        R"({{"prose":"{}","narrativeEntries":{},"sessionNotes":"Observed 30 minutes.","resolvedElapsedSec":1800,"observationDate":"March 5, 2025","observationTime":"9:05 to 9:35 AM","activityLog":[{{"activity":"math","startElapsed":0,"endElapsed":900}},{{"activity":"other","text":"Reading 2","startElapsed":900,"endElapsed":1800}}],"activitySet":[{{"id":"math","label":"Math"}}]}})",
        prose_text(), entries_json(200));
    static const std::string large = fmt::format(
        R"({{"prose":"{}","narrativeEntries":{},"sessionNotes":"Observed 300 minutes.","resolvedElapsedSec":18000,"observationDate":"March 5, 2025","observationTime":"9:05 to 2:05 PM","activityLog":[{{"activity":"math","startElapsed":0,"endElapsed":900}},{{"activity":"other","text":"Reading 2","startElapsed":900,"endElapsed":1800}}],"activitySet":[{{"id":"math","label":"Math"}}]}})",
        prose_text(), entries_json(2000));
    return entries == 200 ? small : large;
}

// The inputs are JSON assembled by hand, so a refused one stops the whole process with the
// reader's message rather than letting a benchmark time a failed read.
template <class Record>
Record read_or_abort(const std::string& text)
{
    auto record = read_record_text<Record>(text);
    if (!record) {
        fmt::print(stderr, "bench input refused: {}\n", record.error());
        std::abort();
    }
    // Moves the record out of its wrapper, so the timed loops do not also pay for a deep copy.
    return std::move(*record);
}

void BM_ValidateClaims_ReadAlone(benchmark::State& state)
{
    const std::string& text = claims_input(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(read_or_abort<ValidateClaimsInput>(text));
}

void BM_ValidateClaims_Whole(benchmark::State& state)
{
    const std::string& text = claims_input(static_cast<int>(state.range(0)));
    // Warm: the patterns are compiled by an untimed first call.
    auto first = corvane::validation::validate_claims(read_or_abort<ValidateClaimsInput>(text));
    // A separate untimed check, run only for its counts. They show in the report when a change to
    // the rules alters how many claims pass, which would make older timings hard to compare.
    const auto checked = corvane::validation::check_claims(read_or_abort<ValidateClaimsInput>(text));
    state.counters["validated"] = static_cast<double>(checked.validated.size());
    state.counters["dropped"] = static_cast<double>(checked.dropped.size());
    // The text is read again in every iteration, so subtracting the ReadAlone figure for the same
    // size leaves the cost of the check and the reply.
    for (auto _ : state) benchmark::DoNotOptimize(corvane::validation::validate_claims(read_or_abort<ValidateClaimsInput>(text)));
}

void BM_ValidateProse_ReadAlone(benchmark::State& state)
{
    const std::string& text = prose_input(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(read_or_abort<ValidateProseInput>(text));
}

void BM_ValidateProse_Whole(benchmark::State& state)
{
    const std::string& text = prose_input(static_cast<int>(state.range(0)));
    // Warms the patterns as in the claims benchmark, keeping their compilation out of the loop.
    auto first = corvane::validation::validate_prose(read_or_abort<ValidateProseInput>(text));
    const auto checked = corvane::validation::check_prose(read_or_abort<ValidateProseInput>(text));
    state.counters["flags"] = static_cast<double>(checked.flags.size());
    // Measured on the prose that check_prose returns, in units of 1000 bytes.
    state.counters["prose_KB"] = static_cast<double>(checked.prose.size()) / 1000;
    for (auto _ : state) benchmark::DoNotOptimize(corvane::validation::validate_prose(read_or_abort<ValidateProseInput>(text)));
}

// The arguments must stay 200 and 2000, the two sizes the input functions tell apart.
BENCHMARK(BM_ValidateClaims_ReadAlone)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateClaims_Whole)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateProse_ReadAlone)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateProse_Whole)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// Every pattern compiled (with its JIT code) in a process that has compiled
// none before.
double first_compilation_job()
{
    // Each Pattern is destroyed at the end of its round, so the figure includes releasing it as
    // well as compiling it.
    return corvane::bench::timed([] {
        for (std::string_view text : corvane::validation::all_pattern_texts()) {
            corvane::validation::Pattern compiled(text);
            benchmark::DoNotOptimize(compiled);
        }
    });
}
// Registered while globals are constructed, so the name is known before any job is asked for. It
// must match the string BM_PatternsFirstCompilation passes.
corvane::bench::RegisterChildJob register_first_compilation("validation_patterns_first", first_compilation_job);

void BM_PatternsFirstCompilation(benchmark::State& state)
{
    // Reports the seconds the child measured itself, which leaves out the cost of starting the
    // process.
    for (auto _ : state) state.SetIterationTime(corvane::bench::run_in_fresh_child("validation_patterns_first").seconds);
}
// Without UseManualTime the reported time would include launching the child. The count is fixed
// because every iteration needs a new process.
BENCHMARK(BM_PatternsFirstCompilation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
