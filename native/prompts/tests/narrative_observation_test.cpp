// The reshaping's refusals, each naming what went wrong and where, never
// quoting the observer's text.
#include <gtest/gtest.h>

#include "analysis/reader.h"
#include "prompts/narrative_observation.h"

namespace corvane::prompts {
namespace {

// Feeds small observation blocks to the reshaping and compares the exact refusals, then checks the
// clock and tag helpers it is tested with on single lines. Inputs are built here from JSON by the
// same reader type the prompts use, and unreadable JSON throws, so a mistyped fixture fails its
// test instead of passing as an empty input.
analysis::SummaryPromptInput input_of(const char* json)
{
    auto input = analysis::read_record_text<analysis::SummaryPromptInput>(json);
    if (!input) throw std::runtime_error(input.error());
    return *input;
}

TEST(NarrativeObservation, RefusalsNameTheirPlaceNotTheText)
{
    const auto plain = input_of(R"({"config":{"studentName":"Ana","method":"FREQUENCY"}})");
    const auto timed = input_of(R"({"config":{"studentName":"Ana","method":"ANECDOTAL"},)"
                                R"("narrativeEntries":[{"text":"secret","elapsed":185,"wallSec":200}]})");
    struct Case {
        const char* name;
        const char* text;
        const analysis::SummaryPromptInput* input;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no opening", "intro <observation> x", &plain, "no <observation> wrapper"},
        {"no closing", "<observation>\n  <context>\n", &plain, "no </observation> close"},
        {"no student", "<observation>\n  <context>\n    Date: d\n  </context>\n</observation>\n", &plain,
         "no Student line in <context>"},
        {"stray line", "<observation>\n  <context>\n    Student: Ana\n  </context>\n  Ana told me a secret\n</observation>\n",
         &plain, "unrecognized observation line: line 4 of the block"},
        {"stray note", "<observation>\n  <observed_behaviors>\n    - fine\n    secret note\n  </observed_behaviors>\n</observation>\n",
         &plain, "unrecognized observed line: note 2"},
        {"stamp lost",
         "<observation>\n  <context>\n    Student: Ana\n    Time: 9:00 to 9:30 AM\n  </context>\n"
         "  <narrative_entries count=\"1\">\n    3:05 \u2014 secret\n  </narrative_entries>\n</observation>\n",
         &timed, "r17: timed entry lost its stamp: entry 1"},
        {"unclosed section", "<observation>\n  <behaviors>\n</observation>\n", &plain, "no </behaviors> close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = compose_narrative_observation(c.text, *c.input);
        // Stops before error() is read, since an expected that holds a value has no error to read.
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(result.error().find("secret"), std::string::npos);
    }
}

TEST(NarrativeObservation, ClockBaseAndSecondsWording)
{
    auto base = [](std::vector<std::string> lines, const char* extra = "") {
        return read_clock_base(lines, input_of((std::string(R"({"config":{"studentName":"A","method":"M"})") + extra + "}").c_str()));
    };
    // A start without AM or PM borrows the end's mark, so 1:50 becomes 13:50. For 11:50 to 12:20
    // PM that would give 23:50, past the end, so the start is read as morning. A start with its
    // own mark keeps it, even across midnight.
    EXPECT_EQ(base({"Time: 1:50 to 2:20 PM"}), 13 * 3600 + 50 * 60);
    EXPECT_EQ(base({"Time: 11:50 to 12:20 PM"}), 11 * 3600 + 50 * 60);
    EXPECT_EQ(base({"Time: 11:50 AM to 12:20 PM"}), 11 * 3600 + 50 * 60);
    EXPECT_EQ(base({"Time: 9:00 PM to 1:00 AM"}), 21 * 3600);
    EXPECT_EQ(base({"Time: 8:30 to 9:30 AM"}, R"(,"frameDurationSec":3600)"), 8 * 3600 + 30 * 60);
    EXPECT_EQ(base({"Time: 8:30 to 9:30 a.m.", "Time: 10:00 to 10:30 AM"}), 10 * 3600);
    EXPECT_EQ(base({"Time: 9:00 to 9:30AM", "Time: 10:00 to 10:30 AM"}), std::nullopt);
    EXPECT_EQ(drop_clock_seconds("  Time: 9:05:07 AM to 9:35:00 AM"), "  Time: 9:05 AM to 9:35 AM");
    // Seconds go only when they are two digits, so "0x" leaves the text alone.
    EXPECT_EQ(drop_clock_seconds("Time: 9:05 to 9:05:0x"), "Time: 9:05 to 9:05:0x");
    EXPECT_EQ(strip_trailing_tags("left seat [off-task, peer]  "), "left seat");
    // Text after the bracket means the tag is not trailing, and the line comes back unchanged,
    // final space included.
    EXPECT_EQ(strip_trailing_tags("a [b] c "), "a [b] c ");
    EXPECT_EQ(strip_trailing_tags("[x]"), "");
}

} // namespace
} // namespace corvane::prompts
