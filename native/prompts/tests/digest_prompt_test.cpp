// The session digest prompt, per observation method, through the window's
// dispatcher: expected texts written out in full.
#include <gtest/gtest.h>

#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

struct DigestPrompt : testing::PromptCommandTest {
    void SetUp() override
    {
        PromptCommandTest::SetUp();
        load_full_pack();
    }
    // The input the other tests build on. A duration of 0 is accepted, as only negative ones are
    // refused, and tests that show minutes set their own.
    json leo(std::string method) { return json{{"studentName", "Leo"}, {"date", "2025-03-05"}, {"method", method}, {"duration", 0}}; }
};

// The session notes already contain the context "Math block", so no Setting line is written; the
// frequency test, which has no notes, shows one. Peer rates are joined by name, so Calling out
// gets no Peer line.
TEST_F(DigestPrompt, IntervalMethod)
{
    // The note is stamped from wallSec rather than elapsed: 70 gives 1:10, where 65 would give
    // 1:05. In the breakdown the total 3.9 is cut to 3 events, and the rate 0.25, an exact tie in
    // binary, goes to the even digit, 0.2.
    json input = {
        {"studentName", "Maya O'Neil"},
        {"studentPronouns", " she/her "},
        {"date", "2025-03-05"},
        {"method", "PARTIAL_INTERVAL"},
        {"context", "Math block"},
        {"sessionNotes", "Math block, 3rd period"},
        {"duration", 1200},
        {"intervalCount", 80},
        {"behaviorRates", json::array({{{"name", "Off-task"}, {"pct", 25.4}}, {{"name", "Calling out"}, {"pct", 0.3}}})},
        {"peerBehaviorRates", json::array({{{"name", "Off-task"}, {"pct", 10}}})},
        {"notes", json::array({{{"text", "Put head down <again>"}, {"elapsed", 65}, {"wallSec", 70}, {"tags", {"demand"}}}})},
        {"activityBreakdown",
         json::array({{{"activity", "Small group"},
                       {"timePct", 60},
                       {"behaviorRates", json::array({{{"name", "Off-task"}, {"pct", 30}},
                                                      {{"name", "Calling out"}, {"total", 3.9}, {"rate", 0.25}}})}}})},
    };
    auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
    EXPECT_EQ(system, "[digest.system]");
    EXPECT_EQ(user, "<session>\n"
                    "  <context>\n"
                    "    Student: Maya O&apos;Neil (she/her)\n"
                    "    Method: partial interval, 80 intervals, 20 minutes\n"
                    "    Session notes: Math block, 3rd period\n"
                    "  </context>\n"
                    "  <behaviors>\n"
                    "    <behavior name=\"Off-task\">\n"
                    "      Interval occurrence: 25%\n"
                    "      Peer: 10%\n"
                    "    </behavior>\n"
                    "    <behavior name=\"Calling out\">\n"
                    "      Interval occurrence: under 1%\n"
                    "    </behavior>\n"
                    "  </behaviors>\n"
                    "  <observer_notes>\n"
                    "    [1:10] [demand] Put head down &lt;again&gt;\n"
                    "  </observer_notes>\n"
                    "  <activity_breakdown>\n"
                    "    <activity name=\"Small group\" time_pct=\"60\">\n"
                    "      <behavior name=\"Off-task\">30%</behavior>\n"
                    "      <behavior name=\"Calling out\">3 events (0.2/min)</behavior>\n"
                    "    </activity>\n"
                    "  </activity_breakdown>\n"
                    "</session>\n"
                    "\n"
                    "Word budget: up to 80 words.");
}

// Under this method pct holds a rate per minute, not a percentage. A behavior may carry a count, a
// rate or both, and each mix has its own wording.
TEST_F(DigestPrompt, FrequencyMethodWithSparseData)
{
    json input = leo("FREQUENCY");
    input["context"] = "Recess";
    // 89 seconds are 1.48 minutes, shown as 1; the 90 seconds of the anecdotal test are 1.5, shown
    // as 2.
    input["duration"] = 89;
    // The count 7.5 is rounded to 8, unlike a breakdown total, which is cut. 0.35 prints as 0.3
    // because its binary value lies just below, and 1.25 is an exact tie that goes to the even
    // digit, 1.2.
    input["behaviorRates"] = json::array({{{"name", "Hitting"}, {"count", 7.5}},
                                          {{"name", "Yelling"}, {"count", 4}, {"pct", 0.35}},
                                          {{"name", "Spitting"}, {"pct", 1.25}}});
    // Peer names are matched by exact case, so "hitting" finds no partner and Hitting gets no Peer
    // line.
    input["peerBehaviorRates"] = json::array({{{"name", "hitting"}, {"count", 2}}, {{"name", "Yelling"}, {"pct", 0.1}}});
    auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
    EXPECT_EQ(user, "<session>\n"
                    "  <context>\n"
                    "    Student: Leo\n"
                    "    Method: frequency recording, 1 minutes\n"
                    "    Setting: Recess\n"
                    "  </context>\n"
                    "  <behaviors>\n"
                    "    <behavior name=\"Hitting\">\n"
                    "      Count: 8\n"
                    "    </behavior>\n"
                    "    <behavior name=\"Yelling\">\n"
                    "      Count: 4 (0.3 per minute)\n"
                    "      Peer: 0.1 per minute\n"
                    "    </behavior>\n"
                    "    <behavior name=\"Spitting\">\n"
                    "      Rate: 1.2 per minute\n"
                    "    </behavior>\n"
                    "  </behaviors>\n"
                    "</session>\n"
                    "\n"
                    "Word budget: up to 80 words.[digest.sparse_data_instruction]");
}

// wallMinutes supplies the 12 minutes of the method line, but shares are still worked out from the
// 600 seconds of duration.
TEST_F(DigestPrompt, DurationMethod)
{
    json input = leo("DURATION");
    input["duration"] = 600;
    input["wallMinutes"] = 12;
    input["sessionNotes"] = "Rainy day";
    // Tantrum and tantrum stay apart, and the entry without a duration is no episode. 10.6 and
    // 20.2 make 30.8, cut to 30s, or 5% of 600; their mean of 15.4 is rounded to 15s. The single
    // 45.5 shows the difference: its total is cut to 45s, its mean rounds to 46s, and one episode
    // has no range.
    input["durationEntries"] = json::array({
        {{"behaviorName", "Tantrum"}, {"duration", 10.6}, {"startElapsed", 0}},
        {{"behaviorName", "Tantrum"}, {"duration", 20.2}, {"startElapsed", 50}},
        {{"behaviorName", "tantrum"}, {"duration", 45.5}, {"startElapsed", 100}},
        {{"behaviorName", "Tantrum"}, {"startElapsed", 300}},
    });
    auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
    EXPECT_EQ(user, "<session>\n"
                    "  <context>\n"
                    "    Student: Leo\n"
                    "    Method: duration recording, 12 minutes\n"
                    "    Session notes: Rainy day\n"
                    "  </context>\n"
                    "  <duration_summary session=\"600s\">\n"
                    "    Tantrum: 2 episodes, total 30s (5% of session), mean 15s, range 10-20s\n"
                    "    tantrum: 1 episode, total 45s (8% of session), mean 46s\n"
                    "  </duration_summary>\n"
                    "</session>\n"
                    "\n"
                    "Word budget: up to 80 words.");
}

TEST_F(DigestPrompt, LatencyMethod)
{
    json input = leo("LATENCY");
    input["duration"] = 300;
    // The 99 marked noResponse stays out of mean and range and is counted on a line of its own.
    // 3.5 and 10.2 average 6.85, rounded to 7s, while the range ends are cut to 3 and 10. Line up
    // has neither a latency nor a missed response and leaves no line.
    input["latencyEntries"] = json::array({
        {{"behaviorName", "Start task"}, {"latency", 3.5}, {"noResponse", false}},
        {{"behaviorName", "Start task"}, {"latency", 10.2}, {"noResponse", false}},
        {{"behaviorName", "Start task"}, {"latency", 99}, {"noResponse", true}},
        {{"behaviorName", "Line up"}, {"noResponse", false}},
    });
    // Without wallSec the elapsed time is used, and minutes run on past the hour: 4503 seconds are
    // 75:03.
    input["notes"] = json::array({{{"text", "Slow start"}, {"elapsed", 4503}}});
    auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
    EXPECT_EQ(user, "<session>\n"
                    "  <context>\n"
                    "    Student: Leo\n"
                    "    Method: latency recording, 5 minutes\n"
                    "  </context>\n"
                    "  <latency_summary>\n"
                    "    Start task: 2 opportunities, mean latency 7s, range 3-10s\n"
                    "    No response: 1 opportunity (no latency recorded)\n"
                    "  </latency_summary>\n"
                    "  <observer_notes>\n"
                    "    [75:03] Slow start\n"
                    "  </observer_notes>\n"
                    "</session>\n"
                    "\n"
                    "Word budget: up to 80 words.");
}

// Entries take the place of rates here: the behavior rates and the activity breakdown in the input
// leave no trace, and the method line counts entries instead of minutes.
TEST_F(DigestPrompt, AbcMethod)
{
    json input = leo("ABC");
    input["behaviorRates"] = json::array({{{"name", "Calling out"}, {"pct", 5}}});
    input["activityBreakdown"] = json::array({{{"activity", "x"}, {"timePct", 5}, {"behaviorRates", json::array()}}});
    // The label SG isn't used, as small-group comes out as "Small group work". The id
    // lunch-recess, which the set lacks, is shown with a space for its hyphen.
    input["activitySet"] = json::array({{{"id", "small-group"}, {"label", "SG"}, {"full", ""}}});
    // Free text is tidied to keep it apart from the line's own marks: inner double quotes become
    // escaped apostrophes, the pipe and surplus spaces shrink to one space, and the dash in a tag
    // becomes a hyphen. Blank tags are dropped, and a consequence with nothing left loses its
    // arrow. Without an elapsed time no stamp is written.
    input["abcEntries"] = json::array({
        {{"behaviors", {"Calling out", "Out of seat"}},
         {"elapsed", 125},
         {"activity", "small-group"},
         {"antecedent", {{"tags", {"Demand"}}}},
         {"consequence", {{"text", "Teacher said \"sit\""}}}},
        {{"behaviors", {"Calling out"}},
         {"behaviorDescription", "  loud | shout  "},
         {"activity", "lunch-recess"},
         {"antecedent", {{"tags", {"Demand", " ", "Peer \u2014 conflict"}}}},
         {"consequence", {{"tags", {" "}}, {"text", " "}}}},
    });
    auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
    // The tally runs over both entries: Demand occurs in each, Peer - conflict in one.
    EXPECT_EQ(user, "<session>\n"
                    "  <context>\n"
                    "    Student: Leo\n"
                    "    Method: ABC recording, 2 entries\n"
                    "  </context>\n"
                    "  <abc_entries count=\"2\">\n"
                    "    [2:05] [Small group work] Calling out and Out of seat \u2014 A: Demand \u2192 C: (\"Teacher said "
                    "&apos;sit&apos;\")\n"
                    "    [lunch recess] Calling out (loud shout) \u2014 A: Demand, Peer - conflict\n"
                    "    Antecedent tags: Demand 2, Peer - conflict 1\n"
                    "  </abc_entries>\n"
                    "</session>\n"
                    "\n"
                    "Word budget: up to 80 words.");
}

// With no behaviors or notes the message shrinks to the context, since empty sections write no
// tags, and it ends with the plain budget line.
TEST_F(DigestPrompt, AnecdotalMethodNeverGetsTheSparseText)
{
    json input = leo("ANECDOTAL");
    input["duration"] = 90;
    auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
    EXPECT_EQ(user, "<session>\n"
                    "  <context>\n"
                    "    Student: Leo\n"
                    "    Method: anecdotal recording, 2 minutes\n"
                    "  </context>\n"
                    "</session>\n"
                    "\n"
                    "Word budget: up to 80 words.");
}

TEST_F(DigestPrompt, RefusalsComeInCheckOrder)
{
    struct Case {
        const char* name;
        json patch;
        const char* error;
    };
    // The method must match by exact case. A count can stand in for pct only under FREQUENCY, and
    // may not be negative there; peer rates need pct in the same way. Counting entries have to
    // match abcEntries in number, so 2 against 3 is refused.
    const std::vector<Case> cases = {
        {"lower-case method", {{"method", "abc"}}, "build_session_digest_prompt: Unknown observation method: \"abc\""},
        {"negative duration", {{"duration", -0.5}}, "build_session_digest_prompt: duration must be non-negative, got -0.5"},
        {"count only outside FREQUENCY",
         {{"behaviorRates", json::array({{{"name", "a"}, {"count", 7.5}}})}},
         "build_session_digest_prompt: behaviorRate.pct must be present unless FREQUENCY count-only"},
        {"negative count",
         {{"method", "FREQUENCY"}, {"behaviorRates", json::array({{{"name", "a"}, {"count", -1}}})}},
         "build_session_digest_prompt: behaviorRate.count must be non-negative, got -1"},
        {"peer without pct",
         {{"peerBehaviorRates", json::array({{{"name", "a"}}})}},
         "build_session_digest_prompt: peerBehaviorRate.pct must be present unless FREQUENCY count-only"},
        {"breakdown rate without pct or total",
         {{"activityBreakdown", json::array({{{"activity", "a"}, {"timePct", 1}, {"behaviorRates", json::array({{{"name", "b"}, {"rate", 1}}})}}})}},
         "build_session_digest_prompt: activityBreakdown.behaviorRate must carry pct or total+rate"},
        {"counting entries of another length",
         {{"method", "ABC"},
          {"abcEntries", json::array({{{"behaviors", {"a"}}}, {{"behaviors", {"a"}}}, {{"behaviors", {"a"}}}})},
          {"abcCountingEntries", json::array({{{"behaviors", {"a"}}}, {{"behaviors", {"a"}}}})}},
         "build_session_digest_prompt: abcCountingEntries length 2 != abcEntries length 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = leo("PARTIAL_INTERVAL");
        // update replaces whole top-level keys, so a patch with a method overrides
        // PARTIAL_INTERVAL while the other fields stay valid.
        input.update(c.patch);
        EXPECT_EQ(error("build_session_digest_prompt", {{"input", input}}), c.error);
    }
}

// The cases reach the budgets 80, 150 and 200. Five notes with four behaviors stay at 80, while
// seven notes give 150 even with a single behavior.
TEST_F(DigestPrompt, WordBudgetFollowsNotesBehavioursAndActivities)
{
    auto notes = [](int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"text", "n"}});
        return list;
    };
    auto rates = [](int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"name", "b" + std::to_string(i)}, {"pct", 1}});
        return list;
    };
    // The entries hold three distinct behaviors, x0 to x2. There are no notes or behaviorRates in
    // this case, so the 150 words have to come from the entries themselves.
    json abc11 = json::array();
    for (int i = 0; i < 11; ++i) abc11.push_back({{"behaviors", {"x" + std::to_string(i % 3)}}});
    struct Case {
        const char* name;
        json patch;
        const char* budget;
    };
    const std::vector<Case> cases = {
        {"5 notes, 4 behaviours", {{"notes", notes(5)}, {"behaviorRates", rates(4)}}, "80"},
        {"7 notes, 1 behaviour", {{"notes", notes(7)}, {"behaviorRates", rates(1)}}, "150"},
        {"12 notes and an activity breakdown",
         {{"notes", notes(12)}, {"activityBreakdown", json::array({{{"activity", "a"}, {"timePct", 1}, {"behaviorRates", json::array()}}})}},
         "200"},
        {"ABC of 11 entries, 3 behaviours", {{"method", "ABC"}, {"abcEntries", abc11}}, "150"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = leo("PARTIAL_INTERVAL");
        input.update(c.patch);
        auto [system, user] = messages("build_session_digest_prompt", {{"input", input}});
        // Testing the end of the message also shows that no sparse-data text follows the budget,
        // as it does in the frequency test.
        EXPECT_TRUE(user.ends_with(std::string("Word budget: up to ") + c.budget + " words.")) << user;
    }
}

} // namespace
} // namespace corvane::prompts
