// The clinical-findings extraction prompt through the window's dispatcher.
#include <gtest/gtest.h>

#include "prompts/extraction_prompt.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

struct ExtractionPrompt : testing::PromptCommandTest {
    json with_session(json session)
    {
        session["date"] = session.value("date", "2025-03-04T09:15:00Z");
        return {{"input", {{"studentName", "Maya"}, {"studentPronouns", "she/her"}, {"session", session}}}};
    }
};

std::size_t code_points(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST_F(ExtractionPrompt, SystemTextsHaveTheirStatedLengths)
{
    EXPECT_EQ(code_points(kClosingRulesText), 275u);
    auto interval = messages("build_extraction_prompt", with_session({{"method", "PARTIAL_INTERVAL"}})).first;
    EXPECT_EQ(code_points(interval), 2372u + 275u);
    EXPECT_TRUE(interval.starts_with("You are a school psychologist extracting clinical findings from a single behavioral"));
    EXPECT_TRUE(interval.ends_with("- 180 words maximum per session.\n\nCRITICAL RULES:\n- Do not fabricate observations. "
                                   "Only reference information present in the data.\n- Do not use markdown formatting "
                                   "\u2014 no bold, no headers, no bullets. Write in plain prose only.\n- If data is "
                                   "limited, write a shorter response. Do not pad with invented details."));
    for (const char* method : {"ABC", "abc", "Abc"}) {
        SCOPED_TRACE(method);
        auto abc = messages("build_extraction_prompt", with_session({{"method", method}})).first;
        EXPECT_EQ(code_points(abc), 1662u + 275u);
        EXPECT_TRUE(abc.find("FUNCTION_HYPOTHESES:") != std::string::npos);
    }
}

TEST_F(ExtractionPrompt, IntervalSessionWithEveryBlock)
{
    json data = json::array();
    // Records 3, 6 and 9 are the peer's.
    for (int k = 1; k <= 9; ++k)
        data.push_back(k % 3 == 0 ? json::array({true, true}) : k == 1 ? json::array({true, nullptr}) : json{{"0", false}, {"1", true}});
    json session = {
        {"method", "PARTIAL_INTERVAL"},
        {"behaviors", json::array({{{"name", "Off \"task\""}}, {{"name", "Calling out"}}})},
        {"data", data},
        {"peerEnabled", true},
        {"peerEveryN", 3},
        {"duration", 900},
        {"activityBreakdown",
         json::array({{{"activity", "Math"},
                       {"timePct", 40},
                       {"behaviorRates", json::array({{{"name", "A"}, {"total", 12.9}, {"rate", 0.6}},
                                                      {{"name", "B"}, {"total", 12.9}},
                                                      {{"name", "C"}, {"pct", 0.3}},
                                                      {{"name", "D"}, {"pct", 33.5}}})}}})},
        {"narrativeEntries", json::array({{{"text", "Sat <down>"}, {"elapsed", 65}, {"wallSec", 125}, {"tags", {"calm"}}},
                                          {{"text", "Left"}, {"wallSec", 30}}})},
        {"logEntries", json::array({{{"text", "Talked & laughed"}, {"tags", {"peer | talk"}}}, {{"text", "Up"}, {"interval", 7}}})},
        {"activityLog", json::array({{{"activity", "math"}, {"startElapsed", 0}, {"endElapsed", 450.5}},
                                     {{"activity", "reading"}, {"text", "Read aloud"}, {"startElapsed", 450.5}}})},
        {"functionAnalysis", ""},
        {"sessionNotes", "Sub teacher"},
    };
    auto [system, user] = messages("build_extraction_prompt", with_session(session));
    EXPECT_EQ(user, "Extract clinical findings from this observation of Maya (she/her):\n\n"
                    "<session date=\"2025-03-04\" method=\"PARTIAL_INTERVAL\">\n"
                    "  <activity_breakdown>\n"
                    "    <activity name=\"Math\" time_pct=\"40\">\n"
                    "      <behavior name=\"A\">12 events (0.6/min)</behavior>\n"
                    "      <behavior name=\"B\">12 events</behavior>\n"
                    "      <behavior name=\"C\">under 1%</behavior>\n"
                    "      <behavior name=\"D\">34%</behavior>\n"
                    "    </activity>\n"
                    "  </activity_breakdown>\n"
                    "  <interval_data intervals=\"9\" method=\"PARTIAL_INTERVAL\" peer_comparison=\"true\">\n"
                    "    <behavior name=\"Off &quot;task&quot;\">17% (1/6 intervals) | Peer: 100% (3/3 intervals)</behavior>\n"
                    "    <behavior name=\"Calling out\">100% (5/5 intervals) | Peer: 100% (3/3 intervals)</behavior>\n"
                    "  </interval_data>\n"
                    "  <narrative_entries count=\"2\">\n"
                    "    2:05 \u2014 Sat &lt;down&gt; [calm]\n"
                    "    Left\n"
                    "  </narrative_entries>\n"
                    "  <observed_behaviors>\n"
                    "    Note 1 (interval 0): Talked &amp; laughed [peer talk]\n"
                    "    Note 2 (interval 7): Up\n"
                    "  </observed_behaviors>\n"
                    "  <activity_log>\n"
                    "    math (0s-450.5s)\n"
                    "    Read aloud (450.5s-900s)\n"
                    "  </activity_log>\n"
                    "  <observer_notes>Sub teacher</observer_notes>\n"
                    "</session>\n");
}

TEST_F(ExtractionPrompt, FrequencyDurationLatencyAndAbcBlocks)
{
    json events = json::array({{{"subject", "target"}, {"behaviorIndex", 0}, {"elapsed", 10}},
                               {{"subject", "target"}, {"behaviorIndex", 0.0}, {"elapsed", 200}},
                               {{"subject", "target"}, {"behaviorIndex", 0}, {"elapsed", 650}},
                               {{"subject", "peer"}, {"behaviorIndex", 1}, {"elapsed", 5}},
                               "junk"});
    json session = {
        {"date", "2025-03-04 09:15"},
        {"method", "FREQUENCY"},
        {"behaviors", json::array({{{"name", "Hit"}}, {{"name", "Yell"}}})},
        {"frequencyEvents", events},
        {"derivedWindowSec", 600},
        {"peerEnabled", true},
        {"data", json::array({json::array({true})})},
        {"abcEntries", json::array({{{"behaviors", {"Hit"}}, {"elapsed", 5}}})},
        {"durationEntries", json::array({{{"behaviorName", "Hit"}, {"duration", 7.5}, {"startElapsed", 10}, {"endElapsed", 17.5}},
                                         {{"behaviorName", "Hit"}, {"duration", 3}, {"startElapsed", 20}}})},
        {"latencyEntries", json::array({{{"behaviorName", "Go"}, {"latency", 3.5}, {"noResponse", false}}})},
    };
    auto [system, user] = messages("build_extraction_prompt", with_session(session));
    EXPECT_EQ(user, "Extract clinical findings from this observation of Maya (she/her):\n\n"
                    "<session date=\"2025-03-04\" method=\"FREQUENCY\">\n"
                    "  <abc_events count=\"1\">\n"
                    "    [0:05] Hit\n"
                    "  </abc_events>\n"
                    "  <frequency_data events=\"2\" method=\"FREQUENCY\" peer_comparison=\"true\">\n"
                    "    <behavior name=\"Hit\">2 events (0.2/min) | Peer: 0 events (0.0/min)</behavior>\n"
                    "    <behavior name=\"Yell\">0 events (0.0/min) | Peer: 1 events (0.1/min)</behavior>\n"
                    "  </frequency_data>\n"
                    "  <duration_events count=\"1\">\n"
                    "    Hit: 7.5s (elapsed 10-17.5)\n"
                    "  </duration_events>\n"
                    "  <duration_summary session=\"0s\">\n"
                    "    Hit: 1 episode, total 7s, mean 8s\n"
                    "  </duration_summary>\n"
                    "  <latency_summary>\n"
                    "    Go: 1 opportunity, mean latency 4s\n"
                    "  </latency_summary>\n"
                    "</session>\n");
}

TEST_F(ExtractionPrompt, TaskFollowsTheExactMethodAndBadRatesAreRefused)
{
    auto abc_request = begin("abc_extraction", nullptr);
    auto rate_request = begin("rate_extraction", nullptr);
    json abc = with_session({{"method", "ABC"}});
    abc["servingRequest"] = rate_request;
    EXPECT_EQ(error("build_extraction_prompt", abc), "AI serving request task mismatch: expected abc_extraction");
    json lower = with_session({{"method", "abc"}});
    lower["servingRequest"] = abc_request;
    EXPECT_EQ(error("build_extraction_prompt", lower), "AI serving request task mismatch: expected rate_extraction");
    lower["servingRequest"] = rate_request;
    EXPECT_TRUE(messages("build_extraction_prompt", lower).second.find("method=\"abc\"") != std::string::npos);

    json unknown = with_session({{"behaviors", json::array({{{"name", "X"}}})}, {"data", json::array({json::array({false})})}});
    EXPECT_TRUE(messages("build_extraction_prompt", unknown).second.find(
                    "<interval_data intervals=\"1\" method=\"Unknown\">\n    <behavior name=\"X\">0% (0/1 intervals)") !=
                std::string::npos);

    json bad = with_session({{"activityBreakdown", json::array({{{"activity", "a"}, {"timePct", 1}, {"behaviorRates", json::array({{{"name", "b"}, {"rate", 2}}})}}})}});
    EXPECT_EQ(error("build_extraction_prompt", bad),
              "build_extraction_prompt: activityBreakdown.behaviorRate must carry pct or total+rate");
}

TEST(DateLabel, CutsOnCharacterBoundaries)
{
    EXPECT_EQ(date_label("2025-03-04T09:15:00Z"), "2025-03-04");
    EXPECT_EQ(date_label("2025-03-04 09:15"), "2025-03-04");
    EXPECT_EQ(date_label("T09"), "");
    // The tenth byte is the first of "é": the label stops before it
    // instead of ending in half a character.
    EXPECT_EQ(date_label("2025-03-0é"), "2025-03-0");
    EXPECT_EQ(date_label("4 févr. 2025"), "4 févr. 2");
    EXPECT_EQ(date_label("2025年3月4日"), "2025年3");
    EXPECT_EQ(cut_to_bytes("\xe6\x97\xa5\xe6\x97\xa5", 4), "\xe6\x97\xa5");
}

} // namespace
} // namespace corvane::prompts
