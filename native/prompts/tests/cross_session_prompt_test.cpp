// The cross-session summary prompt in its variants, through the window's
// dispatcher, and its date and value wordings.
#include <gtest/gtest.h>

#include "prompts/cross_session_prompt.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Pack entries appear in the messages as their own names in brackets, so an expected text shows
// which entries were used and in what order, whatever their wording.
struct CrossSessionPrompt : testing::PromptCommandTest {
    void SetUp() override
    {
        PromptCommandTest::SetUp();
        load_full_pack();
    }
};

// A missing date range leaves its line empty, a missing session count reads as 0 and picks the
// note for few sessions, and sections without data leave no tags behind.
TEST_F(CrossSessionPrompt, OnlyAStudentNameIsTheIntervalVariant)
{
    auto [system, user] = messages("build_cross_session_summary_prompt", {{"input", {{"studentName", "Jo"}}}});
    EXPECT_EQ(system, "[cross.role_descriptive_interval]");
    EXPECT_EQ(user, "[cross.example_descriptive_interval]\n\n[cross.template_descriptive_interval]\n\n[cross.intro]<cross_session>\n"
                    "  <context>\n    Student: Jo\n    Date range: \n    Sessions: 0\n  </context>\n"
                    "\n  <data_volume_note>[cross.data_volume_note_few]</data_volume_note>\n"
                    "</cross_session>\n\n[cross.rules_core][cross.rules_footer_descriptive_suffix]");
}

// Phase statistics together with ABC chains give the mixed variant. The mode is matched by exact
// case, so "Intervention" with a capital leaves the prompt descriptive.
TEST_F(CrossSessionPrompt, MixedVariant)
{
    // The phase names are not shown: the first phase is labeled by its one date, the second,
    // having no dates, by its position. A behavior with n of 1 gets a single figure, 12.5 rounded
    // to 13%, in place of mean and range.
    json input = {
        {"studentName", "Jo"},
        {"dateRange", "2025-03-04 to 2025-05-20"},
        {"sessionCount", 3},
        {"mode", "Intervention"},
        {"phaseStats",
         json::array({{{"phase", "Baseline"}, {"startDate", "2025-03-04"}, {"endDate", "2025-03-04"},
                       {"behaviors", json::array({{{"name", "Off-task"}, {"mean", 12.5}, {"sd", 4}, {"min", 0.3}, {"max", 20}, {"n", 1}}})}},
                      {{"phase", "B"},
                       {"behaviors", json::array({{{"name", "Off-task"}, {"mean", 0.3}, {"sd", 4}, {"min", 0}, {"max", 30}, {"n", 2}}})},
                       {"regression", json::array({{{"name", "Off-task"}, {"direction", "decreasing"}, {"slope", -0.126}}})}}})},
        {"abcChainData", json::array({{{"behavior", "Hit"},
                                       {"total", 12},
                                       {"topChain", {{"pair", "demand \u2192 escape"}, {"count", 5}}},
                                       {"antecedents", json::array({"transition", {{"tag", "demand"}, {"count", 5.0}}})},
                                       {"consequences", json::array({{{"tag", "escape"}, {"count", 1}}})}}})},
        {"sessionDigests", json::array({{{"date", "2025-03-04"}, {"digest", "Jo (he/him) left; Jo (age 7) stayed"}, {"context", " Math "}},
                                        {{"date", ""}, {"digest", "x"}},
                                        {{"date", "2025-03-05"}, {"digest", "Quiet"}, {"context", "  "}}})},
    };
    auto [system, user] = messages("build_cross_session_summary_prompt", {{"input", input}});
    EXPECT_EQ(system, "[cross.role_descriptive_mixed]");
    // The digest with an empty date is dropped, and a context of spaces leaves its attribute out.
    // Shares come from the behavior's total: 5 of 12 is 41.7, shown as 42%, and 1 of 12 is 8.3,
    // shown as 8%. An antecedent given as a plain string has no count to show.
    EXPECT_EQ(user, "[cross.example_descriptive_mixed]\n\n[cross.template_descriptive_mixed]\n\n[cross.intro]<cross_session>\n"
                    "  <context>\n    Student: Jo\n    Date range: March 4 to May 20, 2025\n    Sessions: 3\n  </context>\n"
                    "\n  <data_volume_note>[cross.data_volume_note_some]</data_volume_note>\n"
                    "\n<session_summaries>\n"
                    "  <session date=\"March 4\" context=\"Math\">\n    Jo left; Jo (age 7) stayed\n  </session>\n"
                    "  <session date=\"March 5\">\n    Quiet\n  </session>\n"
                    "</session_summaries>\n"
                    "\n<phase_data>\n"
                    "  <phase label=\"March 4 (1 session)\">\n"
                    "    <behavior name=\"Off-task\">\n      Interval occurrence: 13% (1 session)\n    </behavior>\n"
                    "  </phase>\n"
                    "  <phase label=\"Observation Period 2 (2 sessions)\">\n"
                    "    <behavior name=\"Off-task\">\n      Mean: under 1% | Range: 0\u201330% | Sessions: 2\n    </behavior>\n"
                    "    <trend name=\"Off-task\" direction=\"decreasing\" slope=\"-0.13\" />\n"
                    "  </phase>\n"
                    "</phase_data>\n"
                    "\n<abc_analysis>\n"
                    "  <behavior name=\"Hit\" total_instances=\"12\">\n"
                    "    Top chain: demand \u2192 escape (5 of 12 instances, 42%)\n"
                    "    Antecedents across sessions: transition; demand (0 instances)\n"
                    "    Consequences across sessions: escape (1 of 12 instances, 8%)\n"
                    "  </behavior>\n"
                    "</abc_analysis>\n"
                    "</cross_session>\n\n[cross.rules_core][cross.rules_footer_descriptive_suffix]");
}

// This variant shows what the descriptive one holds back, the phase name and the standard
// deviation, and leaves out the data volume note and the session digests even though the input has
// a digest.
TEST_F(CrossSessionPrompt, InterventionVariant)
{
    // A level change without percentChange is kept and worded as undefined. -12.5 becomes -13%,
    // the half rounding away from zero, while the pnd value keeps its decimal.
    json input = {
        {"studentName", "Jo"},
        {"mode", "intervention"},
        {"dateRange", "2024-12-02 to 2025-01-15"},
        {"sessionCount", 2},
        {"phaseStats", json::array({{{"phase", "A & B"},
                                     {"behaviors", json::array({{{"name", "Off-task"}, {"mean", 40}, {"sd", 4}, {"min", 10}, {"max", 60}, {"n", 3}}})}}})},
        {"pndData", json::array({{{"name", "Off-task"}, {"pnd", 72.5}, {"fromPhase", "A"}, {"toPhase", "B"}}})},
        {"levelChanges", json::array({{{"name", "Off-task"}, {"direction", "decreasing"}, {"percentChange", -12.5}, {"fromPhase", "A"}, {"toPhase", "B"}},
                                      {{"name", "Off-task"}, {"direction", "up"}, {"fromPhase", "A"}, {"toPhase", "B"}}})},
        {"baselineNarrative", "Before: ok"},
        {"sessionDigests", json::array({{{"date", "2025-03-04"}, {"digest", "not in this variant"}}})},
    };
    // A serving request must be for the task that the input's mode selects. The same input is
    // refused with the summary task and accepted with the intervention task.
    auto wrong = begin("cross_session_summary", nullptr);
    EXPECT_EQ(error("build_cross_session_summary_prompt", {{"input", input}, {"servingRequest", wrong}}),
              "AI serving request task mismatch: expected cross_session_intervention");
    auto [system, user] = messages("build_cross_session_summary_prompt",
                                   {{"input", input}, {"servingRequest", begin("cross_session_intervention", nullptr)}});
    EXPECT_EQ(system, "[cross.role_intervention]");
    EXPECT_EQ(user, "[cross.intervention_scaffolding]\n\n[cross.example_intervention]\n\n[cross.template_intervention]\n\n"
                    "[cross.intro]<cross_session>\n"
                    "  <context>\n    Student: Jo\n    Date range: December 2, 2024 to January 15, 2025\n    Sessions: 2\n  </context>\n"
                    "\n<phase_data>\n"
                    "  <phase name=\"A &amp; B\">\n"
                    "    <behavior name=\"Off-task\">\n      Mean: 40% | SD: 4.00 | Range: 10\u201360% | Sessions: 3\n    </behavior>\n"
                    "  </phase>\n"
                    "</phase_data>\n"
                    "\n<pnd_data>\n  <pnd behavior=\"Off-task\" value=\"72.5%\" from=\"A\" to=\"B\" />\n</pnd_data>\n"
                    "\n<level_changes>\n"
                    "  <change behavior=\"Off-task\" direction=\"decreasing\" percent=\"-13%\" from=\"A\" to=\"B\" />\n"
                    "  <change behavior=\"Off-task\" direction=\"up\" percent=\"undefined (zero baseline)\" from=\"A\" to=\"B\" />\n"
                    "</level_changes>\n"
                    "[cross.baseline_narrative_framing]Before: ok\n"
                    "</cross_session>\n\n[cross.rules_core][cross.rules_footer_intervention_suffix]");
}

TEST_F(CrossSessionPrompt, UnrenderableValuesAndLackingPacksAreRefused)
{
    // A tag can be rendered from a string or from an object with a tag, so a number, an array, a
    // boolean and an object holding just a count are refused. The message repeats the value as
    // JSON.
    for (json bad : {json(7), json::array({1}), json{{"count", 2}}, json(true)}) {
        SCOPED_TRACE(bad.dump());
        json input = {{"studentName", "Jo"}, {"abcChainData", json::array({{{"behavior", "Hit"}, {"total", 2}, {"consequences", json::array({bad})}}})}};
        EXPECT_EQ(error("build_cross_session_summary_prompt", {{"input", input}}),
                  "unrenderable cross-session value shape: " + bad.dump());
    }
    // Two entries are removed but one is named, which pins the order of the check: rules_core is
    // reported ahead of intro, although intro stands earlier in the user message.
    auto lacking = std::make_shared<PolicyPack>(testing::full_pack());
    lacking->entries.erase("cross.intro");
    lacking->entries.erase("cross.rules_core");
    EXPECT_EQ(error("build_cross_session_summary_prompt",
                    {{"input", {{"studentName", "Jo"}}}, {"servingRequest", begin("cross_session_summary", lacking)}}),
              "policy pack is missing required entry: cross.rules_core");
}

TEST(CrossSessionWording, DatesAndPronouns)
{
    // A range is reworded only if both ends can be read: after "Spring term" even the valid end
    // date stays raw.
    const std::vector<std::pair<const char*, const char*>> ranges = {
        {"2025-03-04 to 2025-05-20", "March 4 to May 20, 2025"},
        {"2024-12-02 to 2025-01-15", "December 2, 2024 to January 15, 2025"},
        {"Spring term to 2025-05-20", "Spring term to 2025-05-20"},
        {"2025-03-04", "March 4, 2025"},
        {"", ""},
    };
    for (const auto& [range, words] : ranges) EXPECT_EQ(format_date_range(range), words) << range;
    // The long form returns what it can't read unchanged, and date_span in the portrait prompt
    // relies on that to detect failure. "+3" still reads as a month; 13 does not.
    EXPECT_EQ(format_long_date("2025-3-"), "2025-3-");
    EXPECT_EQ(format_long_date("2025-+3-07"), "March 7, 2025");
    EXPECT_EQ(format_long_date("2025-13-01"), "2025-13-01");
    // The short form doesn't refuse: month 13 is held at December, month 00 at January, and a day
    // that isn't a number becomes 1.
    EXPECT_EQ(format_short_date("2025-13-01"), "December 1");
    EXPECT_EQ(format_short_date("2025-03-xx"), "March 1");
    EXPECT_EQ(format_short_date("2025-00-07"), "January 7");
    // Repeated pronouns are all removed, and the name is trimmed before the search. Parentheses
    // holding an age or nothing stay, and a blank name changes nothing.
    EXPECT_EQ(remove_digest_pronouns("Jo (he/him) left; Jo (he/him) returned", "Jo"), "Jo left; Jo returned");
    EXPECT_EQ(remove_digest_pronouns("Student A (she/her) joined the group", " Student A "), "Student A joined the group");
    EXPECT_EQ(remove_digest_pronouns("Student A (age 7) and Student A () stay", "Student A"), "Student A (age 7) and Student A () stay");
    EXPECT_EQ(remove_digest_pronouns("Jo (he/him) left", " "), "Jo (he/him) left");
    // A total of 12 brings the share, 3 of 12 being 25%, but a total of 9 gives the bare count. A
    // count of zero is worded without a share even out of 12.
    EXPECT_EQ(instance_count_wording("escape", 0, 12), "escape (0 instances)");
    EXPECT_EQ(instance_count_wording("escape", 1, 9), "escape (1 instance)");
    EXPECT_EQ(instance_count_wording("escape", 3, 12), "escape (3 of 12 instances, 25%)");
}

} // namespace
} // namespace corvane::prompts
