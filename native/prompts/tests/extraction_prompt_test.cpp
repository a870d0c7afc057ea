// The clinical-findings extraction prompt through the window's dispatcher.
#include <gtest/gtest.h>

#include "prompts/extraction_prompt.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;
using testing::code_points;

// Pins the wording of the extraction prompt by sending JSON through the dispatcher and comparing
// the system and user texts that come back. The fixture's messages() yields that pair, with the
// system text first, and error() yields the message of a refused call. Early tests check lengths
// and the edges of the system texts, later ones compare whole prompts against literals, and the
// last calls the date helpers directly. The expected system strings are built separately from the
// header, so a wording change has to be made in both places and in the stated lengths.
struct ExtractionPrompt : testing::PromptCommandTest {
    // Wraps a session in the payload the builder expects, under a fixed student with pronouns. The
    // session comes by value, so adding a date leaves the caller's object alone. It must be a JSON
    // object, because value() throws on null; a test that wants no fields passes json::object().
    json with_session(json session)
    {
        // Fills in a date just when the caller gave none. The right side of an assignment is
        // evaluated first since C++17, so value() looks for the key before operator[] inserts a
        // null "date" that it would otherwise find.
        session["date"] = session.value("date", "2025-03-04T09:15:00Z");
        return {{"input", {{"studentName", "Maya"}, {"studentPronouns", "she/her"}, {"session", session}}}};
    }
};

TEST_F(ExtractionPrompt, SystemTextsHaveTheirStatedLengths)
{
    // Lengths are in code points, so the em dash counts as one although it takes three UTF-8
    // bytes. The count includes the two leading newlines: 18 for the heading part, then 81, 95 and
    // 81 for the three rules, 275 in total.
    EXPECT_EQ(code_points(kClosingRulesText), 275u);
    auto interval = messages("build_extraction_prompt", with_session({{"method", "PARTIAL_INTERVAL"}})).first;
    // The base text and the closing rules are counted apart, so a mismatch here while the 275
    // check still passes points to the base text or the join.
    EXPECT_EQ(code_points(interval), 2372u + 275u);
    EXPECT_TRUE(interval.starts_with("You are a school psychologist extracting clinical findings from a single behavioral"));
    // The expected ending starts in the last rule of the base text and so crosses the join, which
    // shows that exactly one blank line separates the two parts.
    EXPECT_TRUE(interval.ends_with("- 180 words maximum per session.\n\nCRITICAL RULES:\n- Do not fabricate observations. "
                                   "Only reference information present in the data.\n- Do not use markdown formatting "
                                   "\u2014 no bold, no headers, no bullets. Write in plain prose only.\n- If data is "
                                   "limited, write a shorter response. Do not pad with invented details."));
    // The system text is chosen without regard to letter case. The task check further down does
    // compare case, so the two choices must not be merged into one.
    for (const char* method : {"ABC", "abc", "Abc"}) {
        SCOPED_TRACE(method);
        auto abc = messages("build_extraction_prompt", with_session({{"method", method}})).first;
        EXPECT_EQ(code_points(abc), 1662u + 275u);
        // This label appears in the ABC text and not in the systematic one, which forbids
        // hypotheses about function, so finding it proves which base text was picked.
        EXPECT_TRUE(abc.find("FUNCTION_HYPOTHESES:") != std::string::npos);
    }
}

TEST_F(ExtractionPrompt, IntervalSessionWithEveryBlock)
{
    // Mixes both shapes a record may take: an array by behavior position, or an object keyed by
    // the position as a string. The target's six records are 1, 2, 4, 5, 7 and 8. Behavior 0 is
    // true in record 1 alone, giving 1/6 = 17%. Behavior 1 is null in record 1, which removes that
    // record from its denominator, giving 5/5.
    json data = json::array();
    // Records 3, 6 and 9 are the peer's.
    for (int k = 1; k <= 9; ++k)
        data.push_back(k % 3 == 0 ? json::array({true, true}) : k == 1 ? json::array({true, nullptr}) : json{{"0", false}, {"1", true}});
    // Each block carries a formatting edge. A total of 12.9 is cut to 12 events, a pct of 0.3
    // becomes "under 1%" and 33.5 rounds to 34%. A narrative entry with both times shows wallSec,
    // so 125 prints as 2:05, while one with wallSec but no elapsed gets no time. The second
    // activity has no end and therefore runs to the session duration of 900, and its text replaces
    // its activity name.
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
    // nlohmann::json keeps object keys sorted, so the order of blocks expected here comes from the
    // builder and not from the order of fields in the session above. The comparison covers the
    // whole string, so indentation, escaping and the final newline are pinned too.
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
    // Five entries, of which two count as target events. The one at 650 lies beyond the 600-second
    // window and the bare string is skipped. The index 0.0 is accepted as 0, so a number that
    // arrives as a float still finds its behavior.
    json events = json::array({{{"subject", "target"}, {"behaviorIndex", 0}, {"elapsed", 10}},
                               {{"subject", "target"}, {"behaviorIndex", 0.0}, {"elapsed", 200}},
                               {{"subject", "target"}, {"behaviorIndex", 0}, {"elapsed", 650}},
                               {{"subject", "peer"}, {"behaviorIndex", 1}, {"elapsed", 5}},
                               "junk"});
    // Blocks follow the data present as well as the method: ABC, duration and latency entries are
    // printed in a FREQUENCY session, yet the interval records in "data" produce no interval
    // block. The date is given here, so the helper's default stays out, and having no "T" it is
    // cut by length instead.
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
    // Rates divide by the derived window: 600 s is 10 minutes, so 2 events give 0.2/min and the
    // peer's single one 0.1/min. The events attribute counts target events, hence 2 and not 3. The
    // duration entry without an end is left out. For the remaining 7.5 s the total is cut to 7
    // while the mean rounds to 8. With no session duration the header shows 0s and the share of
    // session is omitted, and a single episode gets no range.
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
    // Opens one serving request per task, so that each method below can be paired with both the
    // wrong and the right one.
    auto abc_request = begin("abc_extraction", nullptr);
    auto rate_request = begin("rate_extraction", nullptr);
    json abc = with_session({{"method", "ABC"}});
    // The request sits beside "input" at the top level of the payload, not inside the session.
    abc["servingRequest"] = rate_request;
    EXPECT_EQ(error("build_extraction_prompt", abc), "AI serving request task mismatch: expected abc_extraction");
    // Lower-case "abc" receives the ABC system text, as tested above, but its task is
    // rate_extraction: the task is ABC's just when the method is spelled exactly "ABC".
    json lower = with_session({{"method", "abc"}});
    lower["servingRequest"] = abc_request;
    EXPECT_EQ(error("build_extraction_prompt", lower), "AI serving request task mismatch: expected rate_extraction");
    // The same rate request was refused for the ABC session a few lines earlier and is accepted
    // here, so a task mismatch must not use a request up.
    lower["servingRequest"] = rate_request;
    // The method attribute repeats the caller's spelling; upper-casing it for the comparison must
    // not leak into the prompt.
    EXPECT_TRUE(messages("build_extraction_prompt", lower).second.find("method=\"abc\"") != std::string::npos);

    // Without a method the attribute reads "Unknown" and the records are still treated as interval
    // data. A single false is a scored interval, so the result is 0% of 1, unlike a null, which
    // would leave the denominator.
    json unknown = with_session({{"behaviors", json::array({{{"name", "X"}}})}, {"data", json::array({json::array({false})})}});
    EXPECT_TRUE(messages("build_extraction_prompt", unknown).second.find(
                    "<interval_data intervals=\"1\" method=\"Unknown\">\n    <behavior name=\"X\">0% (0/1 intervals)") !=
                std::string::npos);

    // A rate with neither pct nor total is an error for the whole build, not a skipped line. A
    // total without a rate is fine, as behavior B in the interval session shows.
    json bad = with_session({{"activityBreakdown", json::array({{{"activity", "a"}, {"timePct", 1}, {"behaviorRates", json::array({{{"name", "b"}, {"rate", 2}}})}}})}});
    EXPECT_EQ(error("build_extraction_prompt", bad),
              "build_extraction_prompt: activityBreakdown.behaviorRate must carry pct or total+rate");
}

// The two system texts and their closing rules, written out paragraph by
// paragraph.
const std::string kClosingRules =
    "\n\nCRITICAL RULES:\n"
    "- Do not fabricate observations. Only reference information present in the data.\n"
    "- Do not use markdown formatting \u2014 no bold, no headers, no bullets. Write in plain prose only.\n"
    "- If data is limited, write a shorter response. Do not pad with invented details.";

// The paragraphs both base texts share after their first one.
const std::string kJobAndFormat =
    "\nYOUR JOB: Distill raw observation data into structured clinical findings. Output ONLY the findings \u2014 no "
    "preamble, no commentary.\n"
    "\n"
    "OUTPUT FORMAT (use exactly these labels, skip any with nothing to report):\n"
    "\n";

// Adjacent literals join at compile time, and each + then needs a std::string on one side, which
// kJobAndFormat and kClosingRules provide. Both must stay defined above this constant:
// namespace-scope strings in one source file are initialized in order of definition, so moving
// them below would read them before they are constructed. The last rule has no newline of its own
// because kClosingRules begins with two.
const std::string kSystematicSystem =
    "You are a school psychologist extracting clinical findings from a single behavioral observation session using "
    "systematic recording (interval, time sampling, frequency, duration, latency, or anecdotal methods).\n" +
    kJobAndFormat +
    "BEHAVIORS: What specific behaviors were tracked? Name them with rates or counts.\n"
    "\n"
    "RATES: Summarize the quantitative data exactly as given in the input. Include peer comparison data if available. "
    "Name the recording method; do not comment on its measurement properties or what it over- or underestimates "
    "\u2014 measurement commentary is not a finding.\n"
    "\n"
    "SETTING_CONTEXT: Observation setting, activity types, group size, and any contextual details that bear on the "
    "data.\n"
    "\n"
    "OBSERVER_NOTES: What did the observer document beyond the counts? Specific incidents, staff responses, student "
    "reactions. Report only what is in the notes.\n"
    "\n"
    "CLINICAL_SUMMARY: State the rates and any peer comparison rates as given; draw no normalcy or typicality verdict "
    "\u2014 a handed peer figure is the only comparison the data support. Describe within-session change only if the "
    "data show it. Describe staff supports as events that occurred; draw no conclusion about whether a support worked. "
    "Lead with the measured rates; what stood out from the notes may be named, but its figures stay in OBSERVER_NOTES "
    "\u2014 each number appears once, where it belongs.\n"
    "\n"
    "RULES:\n"
    "- Be terse. Use fragments, not sentences.\n"
    "- If a category has nothing, omit it entirely.\n"
    "- Do NOT narrate or explain. Just extract.\n"
    "- Do NOT relabel a noted moment with a measurement word the method did not measure (\"delay\", \"latency\", "
    "\"duration\" read as measured data) \u2014 summarize it as the kind of event the notes describe (\"slow to comply on "
    "two prompts, about 8 and 10 seconds\").\n"
    "- Do NOT hypothesize about behavioral function from rate data alone \u2014 function requires ABC analysis.\n"
    "- Do NOT recommend interventions, strategies, or supports. Extract only.\n"
    "- Do NOT carry conclusions from prior assessments or other documents the notes mention. Extract only this "
    "session.\n"
    "- Do NOT reference specific interval numbers.\n"
    "- Do NOT compute percentages, rates, or totals that are not present in the input.\n"
    "- 180 words maximum per session." +
    kClosingRules;

// Shares its frame with the systematic text but differs where the two tasks do: it asks for
// function hypotheses grounded in A-B-C patterns, which the other prohibits, and sets 50-150 words
// instead of a 180-word maximum. A change to the shared paragraphs reaches both expected texts, so
// the builder's two texts must then change together.
const std::string kAbcSystem =
    "You are a school psychologist extracting clinical findings from a single ABC (antecedent-behavior-consequence) "
    "observation session.\n" +
    kJobAndFormat +
    "BEHAVIORS: What specific behaviors were observed? Name them, note frequency if available.\n"
    "\n"
    "ANTECEDENT_PATTERNS: What triggers or precedes the behaviors? Environmental, social, task-related.\n"
    "\n"
    "CONSEQUENCES: What followed the behaviors? Staff responses, peer reactions, environmental changes.\n"
    "\n"
    "FUNCTION_HYPOTHESES: What purpose does the behavior seem to serve? Name functions in full clinical phrasing \u2014 "
    "\"escape from task demands\", \"access to adult attention\", \"access to preferred items or activities\", "
    "\"sensory/automatic reinforcement\" \u2014 never shorthand labels like \"attention-seeking\". Ground each hypothesis "
    "in specific A-B-C patterns from the data.\n"
    "\n"
    "SETTING_FACTORS: What about the environment matters? Only noteworthy details.\n"
    "\n"
    "OBSERVER_NOTES: What did the observer document beyond the coded chains? Specific incidents, remarks, staff "
    "responses, student reactions \u2014 as events that happened, never labeled a strength or a concern. Only what is in "
    "the notes.\n"
    "\n"
    "RULES:\n"
    "- Be terse. Use fragments, not sentences.\n"
    "- If a category has nothing, omit it entirely.\n"
    "- Do NOT narrate or explain. Just extract.\n"
    "- Do NOT recommend interventions, strategies, or supports. Extract only.\n"
    "- Do NOT carry conclusions from prior assessments or other documents the notes mention. Extract only this "
    "session.\n"
    "- 50-150 words maximum per session." +
    kClosingRules;

// Complements the length checks, which would miss a change that keeps the number of characters the
// same.
TEST_F(ExtractionPrompt, SystemTextsInFull)
{
    // Holds pointers to the constants so the long texts are not copied per row. "ABCD" guards
    // against matching by prefix, and "aBc" against handling just the all-upper and all-lower
    // spellings.
    const std::vector<std::pair<const char*, const std::string*>> cases = {
        {"PARTIAL_INTERVAL", &kSystematicSystem}, {"FREQUENCY", &kSystematicSystem}, {"ANECDOTAL", &kSystematicSystem},
        {"ABCD", &kSystematicSystem},            {"ABC", &kAbcSystem},              {"aBc", &kAbcSystem},
    };
    for (const auto& [method, system] : cases) {
        SCOPED_TRACE(method);
        // The session has no data beyond method and date, so the system text is shown to depend on
        // the method even when there is nothing to report.
        EXPECT_EQ(messages("build_extraction_prompt", with_session({{"method", method}})).first, *system);
    }
    // A missing method falls back to the systematic text, in line with the "Unknown" session that
    // is rendered as interval data.
    EXPECT_EQ(messages("build_extraction_prompt", with_session(json::object())).first, kSystematicSystem);
}

// One session per remaining method, each with the blocks that method records.
TEST_F(ExtractionPrompt, DurationLatencyAbcAndAnecdotalSessions)
{
    // One row of the table: a full input and both texts expected for it. The rows bypass
    // with_session so they can vary the student, leave out the pronouns or make them blank; in
    // either of those cases the opening line has no parentheses.
    struct Case {
        const char* name;
        json input;
        // Points at one of the namespace-scope constants, which outlive the table.
        const std::string* system;
        std::string user;
    };
    // Duration: 10.6 and 20.2 sum to 30.8, shown as total 30, mean 15 and 5% of 600.9; range ends
    // are cut to 10 and 20. Entries lacking an end or a duration are dropped. Latency: 3.5 and 6
    // average 4.75, shown as 5; the 9 marked noResponse stays out of the mean. ABC: wallSec 4503.9
    // overrides elapsed and prints 75:03, since minutes do not roll into hours; quotes inside a
    // remark become apostrophes. Anecdotal: the null record is unscored, so one true of two gives
    // 50%, and elapsed 0 still prints 0:00.
    const std::vector<Case> cases = {
        {"duration",
         {{"studentName", "Maya"},
          {"studentPronouns", "she/her"},
          {"session",
           {{"date", "2025-03-04"},
            {"method", "DURATION"},
            // Behaviours without interval records: no interval block.
            {"behaviors", json::array({{{"name", "Out of seat"}}})},
            {"duration", 600.9},
            {"durationEntries",
             json::array({{{"behaviorName", "Out of seat"}, {"duration", 10.6}, {"startElapsed", 30}, {"endElapsed", 40.6}},
                          {{"behaviorName", "Pacing <fast>"}, {"duration", 45.5}, {"startElapsed", 100}, {"endElapsed", 145.5}},
                          {{"behaviorName", "Out of seat"}, {"duration", 5}, {"startElapsed", 200}},
                          {{"behaviorName", "Out of seat"}, {"duration", 20.2}, {"startElapsed", 300}, {"endElapsed", 320.2}},
                          {{"behaviorName", "out of seat"}, {"startElapsed", 390}, {"endElapsed", 400}}})},
            {"activityLog", json::array({{{"activity", "independent"}, {"startElapsed", 0}, {"endElapsed", 300}},
                                         {{"activity", "other"}, {"text", "Clean-up"}, {"startElapsed", 300}}})}}}},
         &kSystematicSystem,
         "Extract clinical findings from this observation of Maya (she/her):\n\n"
         "<session date=\"2025-03-04\" method=\"DURATION\">\n"
         "  <duration_events count=\"3\">\n"
         "    Out of seat: 10.6s (elapsed 30-40.6)\n"
         "    Pacing &lt;fast&gt;: 45.5s (elapsed 100-145.5)\n"
         "    Out of seat: 20.2s (elapsed 300-320.2)\n"
         "  </duration_events>\n"
         "  <duration_summary session=\"600s\">\n"
         "    Out of seat: 2 episodes, total 30s (5% of session), mean 15s, range 10-20s\n"
         "    Pacing &lt;fast&gt;: 1 episode, total 45s (8% of session), mean 46s\n"
         "  </duration_summary>\n"
         "  <activity_log>\n"
         "    independent (0s-300s)\n"
         "    Clean-up (300s-600.9s)\n"
         "  </activity_log>\n"
         "</session>\n"},
        {"latency",
         {{"studentName", "Maya"},
          {"session",
           {{"date", "2025-03-05T13:00:00"},
            {"method", "LATENCY"},
            {"latencyEntries", json::array({{{"behaviorName", "Begin task"}, {"latency", 3.5}, {"noResponse", false}},
                                            {{"behaviorName", "Line up"}, {"latency", 12.4}, {"noResponse", false}},
                                            {{"behaviorName", "Begin task"}, {"latency", 6}, {"noResponse", false}},
                                            {{"behaviorName", "Begin task"}, {"latency", 9}, {"noResponse", true}},
                                            {{"behaviorName", "Line up"}, {"noResponse", false}},
                                            {{"behaviorName", "Begin task"}, {"noResponse", true}}})},
            {"functionAnalysis", "Escape & avoidance"},
            {"sessionNotes", "Fire drill at 10:05"}}}},
         &kSystematicSystem,
         "Extract clinical findings from this observation of Maya:\n\n"
         "<session date=\"2025-03-05\" method=\"LATENCY\">\n"
         "  <latency_summary>\n"
         "    Begin task: 2 opportunities, mean latency 5s, range 3-6s\n"
         "    Line up: 1 opportunity, mean latency 12s\n"
         "    No response: 2 opportunities (no latency recorded)\n"
         "  </latency_summary>\n"
         "  <prior_analysis>Escape &amp; avoidance</prior_analysis>\n"
         "  <observer_notes>Fire drill at 10:05</observer_notes>\n"
         "</session>\n"},
        {"abc",
         {{"studentName", "Maya"},
          {"studentPronouns", "she/her"},
          {"session",
           {{"date", "2025-03-04"},
            {"method", "ABC"},
            // A set entry without a usable full label falls back to the built-in table.
            {"activitySet", json::array({{{"id", "small-group"}, {"label", "Small grp"}, {"full", "  "}},
                                         {{"id", "art"}, {"full", " Art studio "}}})},
            {"abcEntries",
             json::array({{{"behaviors", {"Calling out", "Out of seat"}},
                           {"elapsed", 125},
                           {"activity", "small-group"},
                           {"antecedent", {{"tags", {"Demand"}}}},
                           {"consequence", {{"text", "Said \"no\" loudly"}}}},
                          {{"behaviors", {"Hitting"}},
                           {"behaviorDescription", "  hit   a peer "},
                           {"elapsed", 10},
                           {"wallSec", 4503.9},
                           {"activity", "art"},
                           {"consequence", {{"tags", {"Peer attention", " "}}}}},
                          {{"behaviors", json::array()},
                           {"activity", "other"},
                           {"activityText", "Lunch line"},
                           {"antecedent", {{"tags", {"  "}}, {"text", " "}}}},
                          {{"behaviors", {"Yelling"}}, {"elapsed", 65}, {"activity", "lunch-recess"}}})},
            {"narrativeEntries", json::array({{{"text", "Teacher gave a break"}, {"elapsed", 300}, {"tags", {"break", "adult"}}}})}}}},
         &kAbcSystem,
         "Extract clinical findings from this observation of Maya (she/her):\n\n"
         "<session date=\"2025-03-04\" method=\"ABC\">\n"
         "  <abc_events count=\"4\">\n"
         "    [2:05] [Small group work] Calling out and Out of seat \u2014 A: Demand \u2192 C: (\"Said &apos;no&apos; loudly\")\n"
         "    [75:03] [Art studio] Hitting (hit a peer) \u2014 C: Peer attention\n"
         "    [Lunch line] \n"
         "    [1:05] [lunch recess] Yelling\n"
         "  </abc_events>\n"
         "  <narrative_entries count=\"1\">\n"
         "    5:00 \u2014 Teacher gave a break [break, adult]\n"
         "  </narrative_entries>\n"
         "</session>\n"},
        {"anecdotal",
         {{"studentName", "Leo"},
          {"studentPronouns", "  "},
          {"session",
           {{"date", "2025-03-06"},
            {"method", "ANECDOTAL"},
            {"behaviors", json::array({{{"name", "Off task"}}})},
            {"data", json::array({json::array({true}), json::array({false}), json::array({nullptr})})},
            {"narrativeEntries", json::array({{{"text", "Entered room"}, {"elapsed", 0}},
                                              {{"text", "Asked \"why?\""}, {"elapsed", 65.9}, {"tags", {"question", "a&b"}}},
                                              {{"text", "Left early"}, {"wallSec", 900}}})},
            {"logEntries", json::array({{{"text", "Out of seat"}, {"interval", 2}, {"tags", {"motor \u2014 gross", " "}}}})},
            {"activityLog", json::array({{{"activity", "recess"}, {"startElapsed", 0}, {"endElapsed", 600}},
                                         {{"activity", "transition"}, {"text", "Walk <in>"}, {"startElapsed", 600}, {"endElapsed", 660}}})},
            {"functionAnalysis", ""},
            {"sessionNotes", ""}}}},
         &kSystematicSystem,
         "Extract clinical findings from this observation of Leo:\n\n"
         "<session date=\"2025-03-06\" method=\"ANECDOTAL\">\n"
         "  <interval_data intervals=\"3\" method=\"ANECDOTAL\">\n"
         "    <behavior name=\"Off task\">50% (1/2 intervals)</behavior>\n"
         "  </interval_data>\n"
         "  <narrative_entries count=\"3\">\n"
         "    0:00 \u2014 Entered room\n"
         "    1:05 \u2014 Asked &quot;why?&quot; [question, a&amp;b]\n"
         "    Left early\n"
         "  </narrative_entries>\n"
         "  <observed_behaviors>\n"
         "    Note 1 (interval 2): Out of seat [motor - gross, ]\n"
         "  </observed_behaviors>\n"
         "  <activity_log>\n"
         "    recess (0s-600s)\n"
         "    Walk &lt;in&gt; (600s-660s)\n"
         "  </activity_log>\n"
         "</session>\n"},
    };
    // EXPECT checks do not stop the test, so one failing session still lets the remaining ones run
    // and report.
    for (const auto& c : cases) {
        // Adds the session's name to a failure message, which would otherwise show the same line
        // for each row.
        SCOPED_TRACE(c.name);
        // No servingRequest is passed, so the builder must also work without one; the task check
        // applies when a request is attached.
        auto [system, user] = messages("build_extraction_prompt", {{"input", c.input}});
        EXPECT_EQ(system, *c.system);
        // Compared as one string, so an extra block fails as surely as a missing one. The duration
        // row relies on this: it lists a behavior but has no records, and an interval block must
        // not appear.
        EXPECT_EQ(user, c.user);
    }
}

// Uses plain TEST because date_label and cut_to_bytes are called directly, with no need of the
// dispatcher fixture. The label ends at the first "T" or after ten bytes, whichever comes first,
// and never inside a UTF-8 character.
TEST(DateLabel, CutsOnCharacterBoundaries)
{
    EXPECT_EQ(date_label("2025-03-04T09:15:00Z"), "2025-03-04");
    // No "T" here, so the ten-byte limit is what removes the time.
    EXPECT_EQ(date_label("2025-03-04 09:15"), "2025-03-04");
    // A "T" in first place leaves nothing before it, and the result is an empty label rather than
    // the raw text.
    EXPECT_EQ(date_label("T09"), "");
    // The tenth byte is the first of "é": the label stops before it
    // instead of ending in half a character.
    EXPECT_EQ(date_label("2025-03-0é"), "2025-03-0");
    // The limit counts bytes, not characters: "é" takes two, so the tenth byte is the first digit
    // of the year and nine characters remain.
    EXPECT_EQ(date_label("4 févr. 2025"), "4 févr. 2");
    // "2025" takes four bytes, "年" three and "3" one, eight so far. "月" would fill bytes nine to
    // eleven and cross the limit, so it is dropped whole and the label is shorter than ten bytes.
    EXPECT_EQ(date_label("2025年3月4日"), "2025年3");
    // Two three-byte characters with a limit of four: the cut would fall after the first byte of
    // the second one, so it moves back to three.
    EXPECT_EQ(cut_to_bytes("\xe6\x97\xa5\xe6\x97\xa5", 4), "\xe6\x97\xa5");
}

} // namespace
} // namespace corvane::prompts
