// The summary sampling tier through the window's dispatcher: the four counts
// as the page sends them, and the reader's refusals.
#include <gtest/gtest.h>

#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Sends entry counts to the sampling command and compares the whole reply as text, then sends
// values that are not unsigned 32-bit integers and compares the refusals. An absent count, a null
// and a zero-entry session all lead to the same sparse answer, and unknown arguments are ignored.
struct SummaryParamsCommand : testing::PromptCommandTest {};

TEST_F(SummaryParamsCommand, CountsAreReadAsUnsigned32BitIntegers)
{
    const char* sparse = R"({"tier":"sparse","overrides":{"num_predict":500,"temperature":0.35,"min_p":0.08}})";
    const char* rich = R"({"tier":"rich","overrides":{"num_predict":2000,"temperature":0.45,"min_p":0.06}})";
    const char* warm = R"({"tier":"moderate","overrides":{"num_predict":2000,"temperature":0.43,"min_p":0.065}})";
    const char* plain = R"({"tier":"moderate","overrides":{"num_predict":2000,"temperature":0.4,"min_p":0.07}})";
    // Activities alone stay sparse, even five of them. Beside other entries they raise the tier:
    // three narrative entries with two activities are rich, while five with one activity stay
    // moderate. For ABC entries the step to rich lies between 3 and 4. The last row sends the
    // 32-bit maximum three times, so the total does not fit in 32 bits.
    const std::vector<std::pair<json, const char*>> answers = {
        {json::object(), sparse},
        {{{"activityLog", 5}}, sparse},
        {{{"logEntries", 1}, {"activityLog", 2}}, warm},
        {{{"abcEntries", nullptr}, {"narrativeEntries", 3}, {"activityLog", 2}}, rich},
        {{{"logEntries", nullptr}, {"abcEntries", nullptr}, {"narrativeEntries", nullptr}, {"activityLog", nullptr}}, sparse},
        {{{"narrativeEntries", 5}, {"activityLog", 1}}, plain},
        {{{"abcEntries", 4}}, rich},
        {{{"abcEntries", 3}, {"unknown", "skipped"}}, plain},
        {{{"logEntries", 4294967295u}, {"abcEntries", 4294967295u}, {"narrativeEntries", 4294967295u}}, rich},
    };
    for (const auto& [args, reply] : answers) {
        SCOPED_TRACE(args.dump());
        auto outcome = call("compute_summary_params_cmd", args, commands::ReplyForm::Text);
        EXPECT_TRUE(outcome.ok);
        // Compared character by character, so member order and number spelling count: 0.40 in
        // place of 0.4 would fail.
        EXPECT_EQ(outcome.body, reply);
    }

    // A whole number written as 3.0 is still refused as floating point. 4294967296 is one above
    // the maximum accepted in the table above, and like -1 it is an invalid value rather than an
    // invalid type.
    const std::vector<std::tuple<const char*, json, const char*>> refusals = {
        {"abcEntries", 2.5, "invalid type: floating point `2.5`, expected u32"},
        {"logEntries", 3.0, "invalid type: floating point `3.0`, expected u32"},
        {"narrativeEntries", -1, "invalid value: integer `-1`, expected u32"},
        {"activityLog", 4294967296, "invalid value: integer `4294967296`, expected u32"},
        {"logEntries", "3", "invalid type: string \"3\", expected u32"},
        {"abcEntries", true, "invalid type: boolean `true`, expected u32"},
    };
    for (const auto& [key, value, reason] : refusals) {
        SCOPED_TRACE(key);
        EXPECT_EQ(error("compute_summary_params_cmd", {{key, value}}),
                  "invalid args `" + std::string(key) + "` for command `compute_summary_params_cmd`: " + reason);
    }
}

} // namespace
} // namespace corvane::prompts
