// The session summary prompt and the claim-extraction prompt, per method,
// through the window's dispatcher: expected texts written out in full.
#include <gtest/gtest.h>

#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Builds one small session per recording method and compares the two prompts made from it, the
// summary and the claim extraction, mostly as complete texts. The two show the same session
// differently: the summary uses the first name, clock times and plain characters, while the
// extraction uses the full name, interval numbers or elapsed times, and escaped markup. Pack texts
// appear as their keys in square brackets, so the expected strings also fix where each one is
// placed. The last tests cover rates by activity and the refusals.
constexpr const char* kNotesGuidance =
    "  The observer's shorthand, written during the session. \"I\" in a note is the observer, not the teacher or other "
    "staff. Remarks about what the observer is watching for are notes to self.";
// Differs from the notes wording only in saying entry. It opens the narrative block, while the
// other one opens the observed notes.
constexpr const char* kEntriesGuidance =
    "  The observer's shorthand, written during the session. \"I\" in an entry is the observer, not the teacher or "
    "other staff. Remarks about what the observer is watching for are notes to self.";
// Ends with a line break, so the expected activity lines follow it directly.
constexpr const char* kTimeline = "<activity_timeline>\n  Reference for locating events in time, not an outline for the summary.\n";

// The base SetUp must run first, since it registers the pack store with the dispatcher's state;
// the pack is then loaded for each test. Calls made through the helpers below carry no serving
// request, so their texts come from that store.
struct SummaryPrompt : testing::PromptCommandTest {
    void SetUp() override
    {
        PromptCommandTest::SetUp();
        load_full_pack();
    }
    // Returns the user text after checking the system text, so tests compare only the part that
    // depends on the session. If the command fails, messages() has already recorded the failure
    // and both texts are empty.
    std::string summary(const json& input)
    {
        auto [system, user] = messages("build_summary_prompt", {{"input", input}});
        EXPECT_EQ(system, "[summary.local_role]");
        return user;
    }
    // Takes the same session JSON as summary(), which lets one session function serve both prompts
    // of a test.
    std::string claims(const json& input)
    {
        auto [system, user] = messages("build_claim_extraction_prompt", {{"input", input}});
        EXPECT_EQ(system, "[extraction.system]");
        return user;
    }
};

// Figures are matched to behaviors by position: the first element of stats and of peerStats
// belongs to the first behavior. The second note has a wallSec that differs from its elapsed,
// which shows which of the two sets the clock.
json interval_session()
{
    return {
        {"config",
         {{"studentName", "Maya Lopez"},
          {"studentPronouns", "she/her"},
          {"method", "PARTIAL_INTERVAL"},
          {"totalMin", 20},
          {"intervalSec", 10},
          {"behaviors", json::array({{{"name", "Off-task"}, {"definition", "Eyes off work"}}})},
          {"context", "Math & reading"},
          {"date", "March 5, 2025"},
          {"time", "9:05 to 9:25 AM"}}},
        {"stats", json::array({{{"pct", 25.4}, {"occurred", 30}, {"scored", 118}}})},
        {"peerStats", json::array({{{"pct", 10}, {"occurred", 2}, {"scored", 20}}})},
        // A dictated note with a line break, and one that mentions an interval itself.
        {"logEntries", json::array({{{"text", "Left seat\nagain"}, {"interval", 3}, {"tags", {"off-task"}}, {"elapsed", 30}},
                                    {{"text", "Asked for help (interval 3)"}, {"interval", 40}, {"elapsed", 400}, {"wallSec", 430}}})},
        {"sessionNotes", "Sub teacher today"},
    };
}

TEST_F(SummaryPrompt, IntervalMethod)
{
    json input = interval_session();
    // The claim is given with an entity and expected with a plain ampersand, so validated claims
    // are decoded before they enter the summary. Each is numbered and led by its type in brackets.
    input["constraints"] = {{"validated", json::array({{{"claim", "Left seat &amp; wandered"}, {"type", "behavior"}}})}};
    // Clock times count from the start in the time line. The first note has only elapsed 30 and
    // reads 9:05:30. The second has wallSec 430 beside elapsed 400, and 430 s is 7 min 10 s,
    // giving 9:12:10. The line break in the dictated note becomes a space, so a note stays on one
    // line. Tags and the generated interval numbers are left out, but an interval the observer
    // typed must survive.
    EXPECT_EQ(summary(input),
              "[summary.intro]<student_first_name>Maya (she/her)</student_first_name>\n"
              "\n"
              "<observation_frame>\n"
              "  Date: March 5, 2025\n"
              "  Time: 9:05 to 9:25 AM\n"
              "  Method: partial interval recording\n"
              "  Interval: 10 sec\n"
              "  Setting: Math & reading\n"
              "</observation_frame>\n"
              "\n"
              "<behaviors>\n"
              "  Off-task\n"
              "    Interval occurrence: 25%\n"
              "    Peer: 10%\n"
              "</behaviors>\n"
              "\n"
              "<session_notes>\n"
              "  The observer's untimed notes on the session, in no order: the setting, staff, and activities, how the "
              "student did across the session, and sometimes events also in the observed notes. \"I\" in these notes is "
              "the observer.\n"
              "  Sub teacher today\n"
              "</session_notes>\n"
              "\n"
              "<observed_notes>\n" +
                  std::string(kNotesGuidance) +
                  "\n"
                  "  - [9:05:30 AM] Left seat again\n"
                  "  - [9:12:10 AM] Asked for help (interval 3)\n"
                  "</observed_notes>\n"
                  "[summary.validated_claims_preamble]1. [behavior] Left seat & wandered\n"
                  "[summary.validated_claims_close][summary.rules_footer]");
    // Here the notes keep their interval number and tags and get no clock. The rate rounds from
    // 25.4 to 25% and is backed by its counts, 30 of 118. The ampersand in the setting is escaped
    // because this text is built as markup. The typed "(interval 3)" stays next to the generated
    // "(interval 40)".
    EXPECT_EQ(claims(interval_session()), "[extraction.interval_instruction]<observation>\n"
                                          "  <context>\n"
                                          "    Student: Maya Lopez (she/her)\n"
                                          "    Date: March 5, 2025\n"
                                          "    Time: 9:05 to 9:25 AM\n"
                                          "    Method: partial interval recording\n"
                                          "    Interval: 10 sec\n"
                                          "    Setting: Math &amp; reading\n"
                                          "  </context>\n"
                                          "  <behaviors>\n"
                                          "    <behavior name=\"Off-task\" definition=\"Eyes off work\">\n"
                                          "      Interval occurrence: 25% (30/118 scored intervals)\n"
                                          "      Peer: 10% (2/20 intervals)\n"
                                          "    </behavior>\n"
                                          "  </behaviors>\n"
                                          "  <session_notes>Sub teacher today</session_notes>\n"
                                          "  <observed_behaviors>\n"
                                          "    Note 1 (interval 3): Left seat again [off-task]\n"
                                          "    Note 2 (interval 40): Asked for help (interval 3)\n"
                                          "  </observed_behaviors>\n"
                                          "</observation>\n");
}

// Covers the ways an entry can be timed: elapsed only, both values, and wallSec only. The two
// activities cover both kinds of label, one looked up by id in activitySet and one of kind other
// that brings its own text with spaces around it.
json anecdotal_session()
{
    return {
        {"config",
         {{"studentName", "Leo"}, {"method", "ANECDOTAL"}, {"totalMin", 30}, {"date", "March 5, 2025"}, {"time", "1:50:00 to 2:20:30 PM"}}},
        {"narrativeEntries", json::array({{{"text", "Sat down"}, {"elapsed", 65}, {"tags", {"calm"}}},
                                          {{"text", "Left seat"}, {"elapsed", 700}, {"wallSec", 720}},
                                          {{"text", "Untimed note"}, {"wallSec", 5}}})},
        {"activityLog", json::array({{{"activity", "small-group"}, {"startElapsed", 0}, {"endElapsed", 600}},
                                     {{"activity", "other"}, {"text", " Snack "}, {"startElapsed", 600}, {"endElapsed", 1800},
                                      {"startWallSec", 610}, {"endWallSec", 1830}}})},
        {"activitySet", json::array({{{"id", "small-group"}, {"label", "Small group"}}})},
        {"frameDurationSec", 1800},
    };
}

TEST_F(SummaryPrompt, AnecdotalMethod)
{
    // Narrative clocks drop the seconds: 65 s after 1:50 is 1:51:05 and reads 1:51 PM, and wallSec
    // 720 reads 2:02 PM. The snack ends at wallSec 1830, which is 2:20:30 and reads 2:20. Its
    // label is trimmed. Activity headings are placed between the entries, so the entry at 700 s
    // comes under the snack that began at 600. The entry without elapsed gets no stamp, despite
    // its wallSec, and keeps its place at the end.
    EXPECT_EQ(summary(anecdotal_session()), "[summary.intro]<student_first_name>Leo</student_first_name>\n"
                                            "\n"
                                            "<observation_frame>\n"
                                            "  Date: March 5, 2025\n"
                                            "  Time: 1:50 to 2:20 PM\n"
                                            "  Method: anecdotal recording\n"
                                            "</observation_frame>\n"
                                            "\n" +
                                                std::string(kTimeline) +
                                                "  - Small group (1:50 to 2:00 PM)\n"
                                                "  - Snack (2:00 to 2:20 PM)\n"
                                                "</activity_timeline>\n"
                                                "\n"
                                                "<narrative_entries>\n" +
                                                kEntriesGuidance +
                                                "\n"
                                                "  -- Activity: Small group (1:50 to 2:00 PM)\n"
                                                "  - [1:51 PM] Sat down\n"
                                                "  -- Activity: Snack (2:00 to 2:20 PM)\n"
                                                "  - [2:02 PM] Left seat\n"
                                                "  - Untimed note\n"
                                                "</narrative_entries>\n"
                                                "[summary.narrative_rules_footer]");
    // The time line keeps its seconds here, and entries show time since the start rather than a
    // clock. The second reads 12:00, which is its wallSec of 720 and not its elapsed of 700. Tags
    // are kept, and the activities are not part of this prompt.
    EXPECT_EQ(claims(anecdotal_session()), "[extraction.narrative_instruction]<observation>\n"
                                           "  <context>\n"
                                           "    Student: Leo\n"
                                           "    Date: March 5, 2025\n"
                                           "    Time: 1:50:00 to 2:20:30 PM\n"
                                           "    Method: anecdotal recording\n"
                                           "  </context>\n"
                                           "  <narrative_entries count=\"3\">\n"
                                           "    1. 1:05 \u2014 Sat down [calm]\n"
                                           "    2. 12:00 \u2014 Left seat\n"
                                           "    3. Untimed note\n"
                                           "  </narrative_entries>\n"
                                           "</observation>\n");
}

// Both episodes start at elapsed 100, but the first also has wallSec 110. That puts the second one
// earlier on the clock, so the two prompts list them in different orders.
json duration_session()
{
    return {
        {"config",
         {{"studentName", "Leo"}, {"method", "DURATION"}, {"date", "D"}, {"time", "9:00 to 9:30 AM"}, {"behaviors", json::array({{{"name", "Tantrum"}}})}}},
        {"durationEntries", json::array({{{"behaviorName", "Tantrum"}, {"duration", 65}, {"startElapsed", 100}, {"wallSec", 110}},
                                         {{"behaviorName", "Tantrum"}, {"duration", 60}, {"startElapsed", 100}}})},
        {"duration", 600},
        {"logEntries", json::array({{{"text", "Cried"}, {"elapsed", 50}}, {{"text", "Calmed"}, {"elapsed", 400}}})},
        {"activityLog", json::array({{{"activity", "math"}, {"startElapsed", 0}, {"endElapsed", 300}},
                                     {{"activity", "art"}, {"startElapsed", 300}, {"endElapsed", 600}}})},
    };
}

TEST_F(SummaryPrompt, DurationMethodTellsEpisodesInTheNotes)
{
    // The episodes total 125 s, which is 20.8% of the 600 s session and reads 21%; the mean of
    // 62.5 reads 63. Episodes are merged into the notes by clock time: 100 s gives 9:01:40 and 110
    // s gives 9:01:50, so the 60 s episode comes first. The extra guidance sentence tells the
    // model that these lines are not notes. Without an activitySet, the activity ids serve as
    // labels.
    EXPECT_EQ(summary(duration_session()),
              "[summary.intro]<student_first_name>Leo</student_first_name>\n"
              "\n"
              "<observation_frame>\n"
              "  Date: D\n"
              "  Time: 9:00 to 9:30 AM\n"
              "  Method: duration recording\n"
              "</observation_frame>\n"
              "\n" +
                  std::string(kTimeline) +
                  "  - math (9:00 to 9:05 AM)\n"
                  "  - art (9:05 to 9:10 AM)\n"
                  "</activity_timeline>\n"
                  "\n"
                  "<behaviors>\n"
                  "  Tantrum\n"
                  "    Duration: 2 episodes, total 125s (2 min 5 s; 21% of session), mean 63s (1 min 3 s), range 60-65s\n"
                  "</behaviors>\n"
                  "\n"
                  "<observed_notes>\n" +
                  kNotesGuidance +
                  " Lines that begin \"-- Event at\" are the recorded episodes and their lengths, not notes.\n"
                  "  -- Activity: math (9:00 to 9:05 AM)\n"
                  "  - [9:00:50 AM] Cried\n"
                  "  -- Event at 9:01:40 AM: Tantrum episode, 60s (1 min)\n"
                  "  -- Event at 9:01:50 AM: Tantrum episode, 65s (1 min 5 s)\n"
                  "  -- Activity: art (9:05 to 9:10 AM)\n"
                  "  - [9:06:40 AM] Calmed\n"
                  "</observed_notes>\n"
                  "[summary.rules_footer]");
    // Episodes stay in recorded order and are not mixed with the notes. Values the session leaves
    // out are written as 0: the episodes give no end, hence 100-0, and the notes give no interval,
    // hence interval 0.
    EXPECT_EQ(claims(duration_session()),
              "[extraction.interval_instruction]<observation>\n"
              "  <context>\n"
              "    Student: Leo\n"
              "    Date: D\n"
              "    Time: 9:00 to 9:30 AM\n"
              "    Method: duration recording\n"
              "  </context>\n"
              "  <behaviors>\n"
              "    <behavior name=\"Tantrum\">\n"
              "      Duration: 2 episodes, total 125s (2 min 5 s; 21% of session), mean 63s (1 min 3 s), range 60-65s\n"
              "    </behavior>\n"
              "  </behaviors>\n"
              "  <duration_events count=\"2\">\n"
              "    Tantrum: 65s (1 min 5 s) (elapsed 100-0)\n"
              "    Tantrum: 60s (1 min) (elapsed 100-0)\n"
              "  </duration_events>\n"
              "  <observed_behaviors>\n"
              "    Note 1 (interval 0): Cried\n"
              "    Note 2 (interval 0): Calmed\n"
              "  </observed_behaviors>\n"
              "</observation>\n");
}

// One trial has a latency and the other is marked as having no response and carries none. There
// are no notes or entries at all, which makes the session sparse.
json latency_session()
{
    return {
        {"config", {{"studentName", "Leo"}, {"method", "LATENCY"}, {"totalMin", 15}, {"behaviors", json::array({{{"name", "Start"}}})}}},
        {"latencyEntries", json::array({{{"behaviorName", "Start"}, {"latency", 4.6}, {"noResponse", false}},
                                        {{"behaviorName", "Start"}, {"noResponse", true}}})},
    };
}

TEST_F(SummaryPrompt, LatencyMethodOfASparseSession)
{
    // The mean covers only the trial with a latency, so 4.6 reads 5s over 1 opportunity instead of
    // being averaged with the missing one. With neither date nor time, the frame states the length
    // from totalMin; the interval session has a totalMin too, but shows its time line instead. The
    // sparse-data text goes directly before the rules footer.
    EXPECT_EQ(summary(latency_session()), "[summary.intro]<student_first_name>Leo</student_first_name>\n"
                                          "\n"
                                          "<observation_frame>\n"
                                          "  Method: latency recording\n"
                                          "  Duration: 15 min\n"
                                          "</observation_frame>\n"
                                          "\n"
                                          "<behaviors>\n"
                                          "  Start\n"
                                          "    Latency: 1 opportunity, mean 5s\n"
                                          "  No response: 1 opportunity (no latency recorded)\n"
                                          "</behaviors>\n"
                                          "[summary.sparse_data][summary.rules_footer]");
    // The line on missing responses stands after the behaviors block, since it counts for the
    // session and not for one behavior. The sparse-data text belongs to the summary alone.
    EXPECT_EQ(claims(latency_session()), "[extraction.interval_instruction]<observation>\n"
                                         "  <context>\n"
                                         "    Student: Leo\n"
                                         "    Method: latency recording\n"
                                         "    Duration: 15 min\n"
                                         "  </context>\n"
                                         "  <behaviors>\n"
                                         "    <behavior name=\"Start\">\n"
                                         "      Latency: 1 opportunity, mean 5s\n"
                                         "    </behavior>\n"
                                         "  </behaviors>\n"
                                         "  No response: 1 opportunity (no latency recorded)\n"
                                         "</observation>\n");
}

// The second behavior has a total but no rate and no peer figures, so the optional parts of a line
// are tested next to a complete one.
json frequency_session()
{
    return {
        {"config", {{"studentName", "Leo"}, {"method", "FREQUENCY"}, {"totalMin", 20}, {"behaviors", json::array({{{"name", "Hit"}}, {{"name", "Yell"}}})}}},
        {"stats", json::array({{{"total", 1}, {"rate", 0.25}}, {{"total", 3}}})},
        {"peerStats", json::array({{{"total", 2}, {"rate", 0.1}}})},
        {"logEntries", json::array({{{"text", "Hit peer"}}})},
    };
}

TEST_F(SummaryPrompt, FrequencyMethod)
{
    // A rate has one decimal, and 0.25, which is exact in binary, prints as 0.2: the tie goes to
    // the even digit. Percentages behave differently, as 12.5 reads 13% in the activity test
    // below. A missing rate or peer figure drops its part of the text rather than printing zero.
    // The note has no time and therefore no stamp.
    EXPECT_EQ(summary(frequency_session()), "[summary.intro]<student_first_name>Leo</student_first_name>\n"
                                            "\n"
                                            "<observation_frame>\n"
                                            "  Method: frequency recording\n"
                                            "  Duration: 20 min\n"
                                            "</observation_frame>\n"
                                            "\n"
                                            "<behaviors>\n"
                                            "  Hit\n"
                                            "    Rate: 1 event, 0.2 per minute\n"
                                            "    Peer: 2 events, 0.1 per minute\n"
                                            "  Yell\n"
                                            "    Rate: 3 events\n"
                                            "</behaviors>\n"
                                            "\n"
                                            "<observed_notes>\n" +
                                                std::string(kNotesGuidance) +
                                                "\n"
                                                "  - Hit peer\n"
                                                "</observed_notes>\n"
                                                "[summary.rules_footer]");
    // The method is called frequency/event recording here and frequency recording in the summary,
    // so the two prompts do not share one name for it.
    EXPECT_EQ(claims(frequency_session()), "[extraction.interval_instruction]<observation>\n"
                                           "  <context>\n"
                                           "    Student: Leo\n"
                                           "    Method: frequency/event recording\n"
                                           "    Duration: 20 min\n"
                                           "  </context>\n"
                                           "  <behaviors>\n"
                                           "    <behavior name=\"Hit\">\n"
                                           "      Rate: 1 event, 0.2 per minute\n"
                                           "      Peer: 2 events, 0.1 per minute\n"
                                           "    </behavior>\n"
                                           "    <behavior name=\"Yell\">\n"
                                           "      Rate: 3 events\n"
                                           "    </behavior>\n"
                                           "  </behaviors>\n"
                                           "  <observed_behaviors>\n"
                                           "    Note 1 (interval 0): Hit peer\n"
                                           "  </observed_behaviors>\n"
                                           "</observation>\n");
}

// The second entry names a behavior that the configuration does not list, and it has no time. The
// entries also differ in form: one antecedent made of tags, one consequence made of free text with
// angle brackets.
json abc_session()
{
    return {
        {"config", {{"studentName", "Leo"}, {"method", "ABC"}, {"behaviors", json::array({{{"name", "Hit"}, {"definition", "Strikes"}}})}}},
        {"abcEntries", json::array({{{"behaviors", {"Hit"}}, {"elapsed", 5}, {"antecedent", {{"tags", {"Demand"}}}}},
                                    {{"behaviors", {"Hit", "Yell"}}, {"consequence", {{"text", "Sent <out>"}}}}})},
    };
}

TEST_F(SummaryPrompt, AbcMethod)
{
    json input = abc_session();
    // An empty list of validated claims is not the same as no list. The preamble and the closing
    // text still appear, with nothing between them, whereas the sessions without constraints show
    // neither.
    input["constraints"] = {{"validated", json::array()}};
    // There is no time line to count from, so the first entry shows 0:05 since the start instead
    // of a clock, and the second shows no stamp. Tags are written as they are, while free text
    // goes in quotes within parentheses and keeps its angle brackets. The behavior's definition is
    // left out of the summary.
    EXPECT_EQ(summary(input), "[summary.intro]<student_first_name>Leo</student_first_name>\n"
                              "\n"
                              "<observation_frame>\n"
                              "  Method: ABC narrative recording\n"
                              "</observation_frame>\n"
                              "\n"
                              "<behaviors>\n"
                              "  Hit\n"
                              "</behaviors>\n"
                              "\n"
                              "<abc_entries>\n"
                              "  An entry that names more than one behavior records them as happening together, with one "
                              "antecedent and one consequence. Separate entries are separate incidents, even at the same time.\n"
                              "  1. [0:05] Hit \u2014 A: Demand\n"
                              "  2. Hit and Yell \u2014 C: (\"Sent <out>\")\n"
                              "</abc_entries>\n"
                              "[summary.validated_claims_preamble][summary.validated_claims_close][summary.rules_footer]");
    // The quote rule is added after the instruction for this method; the other methods' expected
    // texts do not have it. The definition returns as an attribute, and the angle brackets are
    // escaped so that the observer's text cannot be read as a tag. A behavior without figures
    // still gets its opening and closing lines.
    EXPECT_EQ(claims(abc_session()), "[extraction.interval_instruction][extraction.abc_quote_rule]<observation>\n"
                                     "  <context>\n"
                                     "    Student: Leo\n"
                                     "    Method: ABC narrative recording\n"
                                     "  </context>\n"
                                     "  <behaviors>\n"
                                     "    <behavior name=\"Hit\" definition=\"Strikes\">\n"
                                     "    </behavior>\n"
                                     "  </behaviors>\n"
                                     "  <abc_entries count=\"2\">\n"
                                     "    1. [0:05] Hit \u2014 A: Demand\n"
                                     "    2. Hit and Yell \u2014 C: (\"Sent &lt;out&gt;\")\n"
                                     "  </abc_entries>\n"
                                     "</observation>\n");
}

TEST_F(SummaryPrompt, FigureLedIntervalSessionListsRatesByActivity)
{
    // 40 intervals of 10 s: Math (0-200 s) 18 of 20, Reading (200-400 s) 2 of 20.
    json data = json::array();
    // Each row is one interval with a value per behavior. Talk is true for k 0 to 17 and again for
    // 20 and 21. Rock is null throughout, meaning no score, so it gets no rate by activity.
    for (int k = 0; k < 40; ++k) data.push_back(json::array({k < 20 ? k < 18 : k < 22, nullptr}));
    // The whole-session figure is expected from stats, where 12.5 reads 13%, and not from the rows
    // of data, which hold 20 of 40. The rates by activity do come from the rows: 18 of 20 is 90%
    // and 2 of 20 is 10%. The first activity brings its own text as label, and the second falls
    // back to its id.
    json input = {
        {"config", {{"studentName", "Ana"}, {"method", "WHOLE_INTERVAL"}, {"intervalSec", 10}, {"totalMin", 7},
                    {"date", "D"}, {"time", "10:00 to 10:07 AM"},
                    {"behaviors", json::array({{{"name", "Talk"}}, {{"name", "Rock"}}})}}},
        {"stats", json::array({{{"pct", 12.5}}, {{"pct", 0.4}}})},
        {"data", data},
        {"logEntries", json::array({{{"text", "ok"}}})},
        {"activityLog", json::array({{{"activity", "math"}, {"text", "Math"}, {"startElapsed", 0}, {"endElapsed", 200}},
                                     {{"activity", "reading"}, {"startElapsed", 200}, {"endElapsed", 400}}})},
    };
    const std::string user = summary(input);
    // Only this block is searched for, so changes elsewhere in the prompt do not break the test.
    // The full prompt is printed when the block is not found.
    EXPECT_NE(user.find("<per_activity_figures>\n"
                        "  Rates by activity for behaviors whose rate varied across activities. Activities too short to rate are left out.\n"
                        "  Whole session: Talk 13%\n"
                        "  - Math: Talk 90%\n"
                        "  - reading: Talk 10%\n"
                        "</per_activity_figures>\n"),
              std::string::npos)
        << user;
}

TEST_F(SummaryPrompt, ReshapeRefusals)
{
    // Either change alone would build: sessions without a time line pass in the tests above, and
    // so do activities with one. Together they are refused, because activity lines need clocks and
    // there is no start to count from.
    json no_time = interval_session();
    no_time["config"].erase("time");
    no_time["activityLog"] = anecdotal_session()["activityLog"];
    EXPECT_EQ(error("build_summary_prompt", {{"input", no_time}}), "no parsable Time line for activity clocks");

    // Both offsets fall in the same minute: 200 s after 1:50 is 1:53:20 and 185 s is 1:53:05.
    json lost_stamp = anecdotal_session();
    lost_stamp["narrativeEntries"][0]["wallSec"] = 200;
    lost_stamp["narrativeEntries"][0]["elapsed"] = 185;
    // The block stamps the entry from wallSec, so the stamp is found; a
    // reshaping that expected another stamp would fail with r17.
    EXPECT_TRUE(messages("build_summary_prompt", {{"input", lost_stamp}}).second.find("- [1:53 PM] Sat down") != std::string::npos);

    json bad_pack_request = interval_session();
    // The missing text is used only by the extraction prompt for ABC sessions, yet the summary of
    // an interval session is refused. A served pack must hold the whole bundle shared by both
    // commands, not just the texts that this call would print.
    auto lacking = std::make_shared<PolicyPack>(testing::full_pack());
    lacking->entries.erase("extraction.abc_quote_rule");
    EXPECT_EQ(error("build_summary_prompt", {{"input", bad_pack_request}, {"servingRequest", begin("summary_narrative", lacking)}}),
              "policy pack is missing required entry: extraction.abc_quote_rule");
    // The task is compared before any pack is considered. This request has no pack and the store
    // is full, so a matching task would have built the prompt.
    EXPECT_EQ(error("build_summary_prompt", {{"input", bad_pack_request}, {"servingRequest", begin("claim_extraction", nullptr)}}),
              "AI serving request task mismatch: expected summary_narrative");
    // An empty id is looked up like any other and not found. It does not stand for a call without
    // a request.
    EXPECT_EQ(error("build_claim_extraction_prompt", {{"input", bad_pack_request}, {"servingRequest", ""}}),
              "AI serving request expired or was released");
    // Must come after the calls above that pass no request, because a listed adapter makes both
    // commands insist on one even with a full store. The one narrative scope covers the summary
    // and the claim extraction alike.
    list_in_registry({"narrative"});
    EXPECT_EQ(error("build_summary_prompt", {{"input", bad_pack_request}}), "A serving request is required for this released task");
    EXPECT_EQ(error("build_claim_extraction_prompt", {{"input", bad_pack_request}}),
              "A serving request is required for this released task");
}

} // namespace
} // namespace corvane::prompts
