// The tape of a JSON text: what it takes and refuses, and the values it
// keeps, without a call per level of nesting.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <random>

#include "analysis/json_tape.h"
#include "analysis/prompt_inputs.h"
#include "analysis/reader.h"
#include "analysis/tests/read_cases.h"
#include "analysis/tests/reading_agreement.h"

namespace corvane::analysis {
namespace {

// `name` becomes part of the gtest name, so it has to be unique and made of letters, digits and
// underscores.
struct TapeCase {
    const char* name;
    std::string text;
    std::string error; // empty: parses
};

class JsonTapeParse : public ::testing::TestWithParam<TapeCase> {};

TEST_P(JsonTapeParse, TakesJsonAndRefusesTheRest)
{
    auto tape = JsonTape::parse(GetParam().text);
    // gtest evaluates the streamed part only when the check fails, so error() is not called on a
    // tape that parsed.
    if (GetParam().error.empty()) EXPECT_TRUE(tape) << tape.error();
    else EXPECT_EQ(tape ? std::string("parsed") : tape.error(), GetParam().error);
}

// The message tells where parsing stopped, which is not always what the case is named after. In
// [01] the 0 is already a whole number, so the 1 after it is reported as a lacking comma. In [1,]
// a value must follow the comma, and "]" starts none. Numbers differ by direction: 1e400 is
// refused as too large, while 1e-400 is taken as zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTapeParse,
    ::testing::Values(
        TapeCase{"scalars_in_space", " \t\r\n[true,false,null,-0,1.5e-3,\"\"] \n", ""},
        TapeCase{"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", ""},
        TapeCase{"tiny_number_reads_as_zero", "1e-400", ""},
        TapeCase{"empty_text", "", "invalid JSON: the text ends where a value should be"},
        TapeCase{"trailing_text", "{} {}", "invalid JSON: more text follows the value"},
        TapeCase{"leading_zero", "[01]", "invalid JSON: an array or object lacks a comma or its end"},
        TapeCase{"trailing_comma", "[1,]", "invalid JSON: a value starts with a character no JSON value starts with"},
        TapeCase{"bare_minus", "-", "invalid JSON: a number lacks its digits"},
        TapeCase{"fraction_without_digits", "1.", "invalid JSON: a number lacks the digits of its fraction"},
        TapeCase{"exponent_without_digits", "1e+", "invalid JSON: a number lacks the digits of its exponent"},
        TapeCase{"huge_number", "1e400", "invalid JSON: a number is too large for a double"},
        TapeCase{"unclosed_array", "[[1]", "invalid JSON: the text ends inside an array or object"},
        TapeCase{"unclosed_string", "\"abc", "invalid JSON: the text ends inside a string"},
        TapeCase{"member_without_colon", R"({"a" 1})", "invalid JSON: an object member lacks its colon"},
        TapeCase{"member_without_name", "{1:2}", "invalid JSON: an object member lacks its name"},
        TapeCase{"control_character", "\"a\tb\"", "invalid JSON: a string holds a control character"},
        TapeCase{"unknown_escape", R"("\x41")", "invalid JSON: a string holds an escape JSON does not have"},
        TapeCase{"short_unicode_escape", R"("\u12")", "invalid JSON: a string holds a \\u escape without four hexadecimal digits"},
        TapeCase{"lone_high_surrogate", R"("\ud800x")", "invalid JSON: a string holds a lone surrogate escape"},
        TapeCase{"lone_low_surrogate", R"("\udc00")", "invalid JSON: a string holds a lone surrogate escape"},
        TapeCase{"broken_utf8", "\"\xC3(\"", "invalid JSON: a string is not valid UTF-8"},
        TapeCase{"encoded_surrogate", "\"\xED\xA0\x80\"", "invalid JSON: a string is not valid UTF-8"},
        TapeCase{"broken_utf8_after_escape", "\"\\n\xE2\x82\"", "invalid JSON: a string is not valid UTF-8"},
        TapeCase{"misspelt_literal", "[nul]", "invalid JSON: a value starts with a character no JSON value starts with"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonTape, KeepsStringsNumbersAndMembersAsWritten)
{
    auto note = read_record_text<LogEntry>(R"({"text":"caf\u00e9 \ud83d\ude00 \"quoted\"","tags":["\u0000"],"elapsed":-0})");
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->text, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\"");
    ASSERT_TRUE(note->tags);
    // The length is given because "\0" as a plain literal would make an empty string, and the tag
    // must be one zero byte long.
    EXPECT_EQ((*note->tags)[0], std::string(1, '\0'));
    // -0 equals 0 in a comparison, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(*note->elapsed));

    // These numbers sit at the edges of the integer types: the largest u64, the smallest i64, one
    // below that, which fits neither, and one too small for a double.
    auto big = read_record_text<ValidateClaimsInput>(
        R"({"claims":[],"stats":[18446744073709551615,-9223372036854775808,-9223372036854775809,1e-400]})");
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(*big->stats, Json::parse("[18446744073709551615,-9223372036854775808,-9223372036854775809,1e-400]"));
}

// Runs `body` on a thread with a stack of `bytes`.
void on_small_stack(std::size_t bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The size has to be set before pthread_create, which takes it from these attributes.
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    // pthread_create wants a plain function pointer, so the lambda captures nothing and gets
    // `body` through its argument.
    auto run = [](void* fn) -> void* {
        (*static_cast<const std::function<void()>*>(fn))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
    // Waiting here keeps `body` and the locals it refers to alive while the thread runs, and lets
    // the caller read the results afterwards.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(JsonTape, ReadsAndRefusesDeepValuesOnASmallStack)
{
    // On the 256 KiB stack below, 200000 levels leave about 1.3 bytes a level (262144 / 200000),
    // so one call per level could not fit.
    const std::string deep = testing::nested_arrays(200000);
    const std::string input = R"({"config":{"studentName":"A","method":"M"},"data":)" + deep + "}";
    std::string error;
    bool parsed = false;
    on_small_stack(256 * 1024, [&] {
        // The tape takes the full depth. The limit of 256 levels belongs to reading a record,
        // which is why the next read is refused and this parse is not.
        parsed = JsonTape::parse(deep).has_value();
        auto read = read_record_text<SummaryPromptInput>(input);
        error = read ? "read" : read.error();
    });
    EXPECT_TRUE(parsed);
    EXPECT_EQ(error, "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting");
}

// Texts near the records' shapes, changed at random: whatever they hold,
// the text and the tree read alike and nothing recurses per level (the
// loop runs on a small stack). The libFuzzer harness in fuzz/ runs the
// same check for longer under the sanitizers.
TEST(RecordReadingFuzz, TextAndTreeAgreeOnRandomTexts)
{
    // Each seed resembles an input record, with nested records written both as objects and as
    // arrays, so that edits reach both ways of reading.
    const std::vector<std::string> seeds = {
        R"({"config":{"studentName":"Ada","method":"PARTIAL_INTERVAL","totalIntervals":40,"behaviors":[{"name":"Out of seat","definition":"d"}]},
            "stats":[{"pct":12.5,"occurred":5,"scored":40}],"logEntries":[{"text":"a","interval":3,"tags":["t"]}],
            "abcEntries":[{"behaviors":["b"],"antecedent":{"tags":["x"],"text":"y"},"consequence":null,"elapsed":4}],
            "data":[[true,false],[null,1]],"constraints":{"validated":[{"claim":"c","type":"event"}]},"shedLevel":3})",
        R"({"studentName":"A","date":"2025-03-04","method":"FREQUENCY","duration":600,"wallMinutes":10,
            "behaviorRates":[{"name":"a","pct":1.5,"count":3}],"activityBreakdown":[{"activity":"m","timePct":50,
            "behaviorRates":[["a",null,2,0.5]]}],"latencyEntries":[["b",1.5,false,0,1,2,3,"t"]]})",
        R"({"firstName":"Ada","behavior":"b","eventCount":4,"sessionCount":2,"settings":[],"primaryFunc":"escape",
            "mode":"context_split","statements":[{"anchor":"During math"}],"statementEventRows":[[{"before":"a"}]],
            "statementMixedAlternatives":[null,{"proses":["x"],"count":2}],"rivalTies":[true],"eventTotal":-1})",
        R"({"claims":[{"claim":"c","source":"s","type":"temporal","noteIndices":[1,2],"quote":"q"}],
            "narrativeEntries":[[null,3,"t"]],"narrativeStats":{"totalEntries":2,"tagCounts":{"a":1}},"fbaAnalysis":{"x":[1]}})",
        R"([{"claim":"c","source":"s","type":"event"},["c","s","t",[3],"q"]])",
        R"({"studentName":"A","phaseStats":[{"phase":"A","behaviors":[["b",1,2,0,3,4]],"regression":[["b","up",0.5]]}],
            "abcChainData":[{"behavior":"b","total":3,"topChain":{"pair":"a → b","count":2}}],"sessionDigests":[{}]})",
        R"({"digest":{"behavior":"b","eventCount":1,"sessionCount":1,"settings":[],"slots":{"function":{"text":"t"}},
            "anchorIds":[],"qualitativeContext":{"sessionNotes":[{"notes":["n"]}],"illustrativeEvents":[{}]}}})",
        R"({"sessions":[{"date":"d","fbaAnalysis":null},["d",null,null,{"a":{"b":[]}}]]})",
    };
    // Besides punctuation that breaks the structure, these hold values past a limit: 256 for u8,
    // 4294967296 for u32, 300 levels of nesting, a lone surrogate and a cut-off UTF-8 byte.
    const std::vector<std::string> pieces = {
        "[", "]", "{", "}", "\"", ",", ":", "null", "-0", "1e3", "3.0", "-1", "4294967296", "256",
        "18446744073709551616", "-9223372036854775809", "\"\\ud800\"", "\"\\u00e9\"", "\xC3", "\"text\":\"a\"",
        "\"claims\":[],", "\"config\":{},", testing::nested_arrays(300), "\xEF\xBB\xBF", "true", "\"",
    };
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 random(20250304);
    // Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap around to the largest size,
    // and edits can leave the text empty.
    auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<std::string> problems;
    int agreed = 0;
    on_small_stack(512 * 1024, [&] {
        // Five problems are enough to look at, so the loop ends early then.
        for (int round = 0; round < 6000 && problems.size() < 5; ++round) {
            std::string text = seeds[below(seeds.size())];
            for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
                // The + 1 lets an insertion land at the very end of the text. That position holds
                // no character, hence the size check before a byte is overwritten.
                const std::size_t at = below(text.size() + 1);
                switch (below(4)) {
                case 0: text.insert(at, pieces[below(pieces.size())]); break;
                case 1: text.erase(at, below(12)); break;
                case 2: if (at < text.size()) text[at] = static_cast<char>(below(256)); break;
                default: text.insert(at, text.substr(below(text.size()), below(40))); break; // repeats names, too
                }
            }
            // Agreement includes both readings refusing the text, so a broken text counts as well
            // as one that reads.
            if (auto problem = testing::reading_disagreement(text)) problems.push_back(*problem + " in " + text);
            else ++agreed;
        }
    });
    EXPECT_TRUE(problems.empty()) << problems.front();
    // The full count shows that every round ran. It would stay at 0 if the thread had not started,
    // while `problems` would still be empty.
    EXPECT_EQ(agreed, 6000);
}

} // namespace
} // namespace corvane::analysis
