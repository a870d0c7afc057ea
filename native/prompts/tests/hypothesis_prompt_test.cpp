// The FBA hypothesis prompt in its three modes, through the window's
// dispatcher, with the pack's texts marked by key.
#include <gtest/gtest.h>

#include "prompts/hypothesis_prompt.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Drives the hypothesis prompt builder as the page would and compares its answers word for word.
// Each mode test takes the valid fields from base(), adds what its mode needs, and sends the
// result through messages(), which also checks the roles and the compact reply. SetUp must have
// installed the pack first, because the bracketed keys in the expected texts come from it.
// Refusals take the same route through error(), while the phrase table calls
// hypothesis_behavior_phrase directly and needs no pack.
struct HypothesisPrompt : testing::PromptCommandTest {
    void SetUp() override
    {
        // The base step registers the serving requests and the pack store in the states handed to
        // the dispatcher, so an override that skipped it would leave the commands without them.
        PromptCommandTest::SetUp();
        load_full_pack();
    }
    // Returns a fresh object on each call, so a test can change it freely. It has no mode and no
    // hypothesis tail, which is why an empty patch on it is refused below.
    json base()
    {
        // The stray space and tab around the pronouns are deliberate: the prompts must show
        // "(she/her)" with both trimmed.
        return {{"firstName", "Maya"},  {"studentPronouns", " she/her\t"}, {"behavior", "Out of seat"},
                {"definition", "Leaves the chair"}, {"eventCount", 12}, {"sessionCount", 1}, {"settings", {"Math", "Art"}},
                {"primaryFunc", "escape"}};
    }
};

// Sets no mode, so this also pins that an absent mode is treated as single.
TEST_F(HypothesisPrompt, SingleMode)
{
    json input = base();
    input["conditionClause"] = "during seatwork";
    input["topAntecedentProse"] = "a worksheet is handed out";
    input["topConsequence"] = "work is removed";
    input["consistency"] = "8 of 12";
    // A count of 1 is worded "recorded once"; the context split test pins the other wording with a
    // count of 0.
    input["mixedAlternative"] = {{"proses", {"peer laughs"}}, {"count", 1}};
    // The empty behavior must come out as "(not recorded)" so that the row keeps its three parts.
    // With one row here and an eventTotal of 12, the heading reads "12 in this scope; 1 with notes
    // shown": the total comes from the field, the second number from the rows.
    input["eventRows"] = json::array({{{"before", "Worksheet"}, {"behavior", ""}, {"after", "Sent out"}}});
    input["eventTotal"] = 12;
    input["hypothesisTail"] = "maintained by escape from work";
    input["definitionHistory"] = json::array({{{"sessionRef", "Mar 5"}, {"definition", "Leaves  the chair"}},
                                              {{"sessionRef", "Mar 6"}, {"definition", "Leaves the chair"}},
                                              {{"date", " 2025-03-09 "}, {"definition", "Stands up"}}});
    auto [system, user] = messages("build_fba_hypothesis_prompt", {{"input", input}});
    EXPECT_EQ(system, "[hypothesis.system]");
    // Comparing the whole text pins section order, blank lines and the absence of extra lines, so
    // any change to the layout has to be made here too.
    EXPECT_EQ(user, "--- FRAMING ---\n"
                    "Student: Maya (she/her)\n"
                    "Behavior: Out of seat\n"
                    "Definition: Varies by session\n"
                    "Interpret each session's evidence only under the definition listed for that session. Do not apply "
                    "one session's definition to another session.\n"
                    "Definition history:\n"
                    "- Mar 5 \u2013 Mar 6: Leaves the chair\n"
                    "- 2025-03-09: Stands up\n"
                    "Events: 12 across 1 sessions\n"
                    "Settings: Math, Art\n"
                    "Condition clause[hypothesis.condition_clause_verbatim]: during seatwork\n"
                    "\n"
                    "--- PATTERN ---\n"
                    "Typical antecedent (prose): a worksheet is handed out\n"
                    "Consequence meaning (sparse fallback): work is removed\n"
                    "Consequence consistency: 8 of 12\n"
                    "Also repeated: peer laughs (recorded once)\n"
                    "Recorded events (12 in this scope; 1 with notes shown):\n"
                    "- Before: Worksheet | Behavior: (not recorded) | After: Sent out\n"
                    "\n"
                    "--- FUNCTION ---\n"
                    "Primary function: escape\n"
                    "Hypothesis tail[hypothesis.exact_wording_verbatim]: maintained by escape from work\n"
                    "\n"
                    "[hypothesis.write_single] Maya out-of-seat behavior\n"
                    "\n"
                    "[hypothesis.sentence_3_plain] Maya out-of-seat behavior");
}

// With the sensory lane on, neither the consequence nor the repeated alternative is printed, and
// the PATTERN heading stays with nothing under it. The sentence 2 instruction for that lane
// appears instead.
TEST_F(HypothesisPrompt, CompetingModeWithTheSensoryLane)
{
    json input = base();
    input["behavior"] = "Hitting";
    input["mode"] = "competing";
    input["sensoryLane"] = true;
    input["topConsequence"] = "left out in the sensory lane";
    input["mixedAlternative"] = {{"proses", {"a", "b"}}, {"count", 3}};
    input["hypothesisTail"] = "maintained by escape";
    // The three rival arrays are matched by index. Rival 0 is a tie, so its payoff line is
    // followed by the tie instruction, filled with "adult attention" and the primary function
    // "escape". Rival 1 is no tie and gets its payoff line alone.
    input["rivalLabels"] = {"attention", "tangible"};
    input["rivalTies"] = {true, false};
    input["rivalPayoffs"] = {"adult attention", "a toy"};
    // A single blank setting still leaves the "Settings: " line in place, with nothing after the
    // space.
    input["settings"] = {""};
    auto [system, user] = messages("build_fba_hypothesis_prompt", {{"input", input}});
    EXPECT_EQ(user, "--- FRAMING ---\n"
                    "Student: Maya (she/her)\n"
                    "Behavior: Hitting\n"
                    "Definition: Leaves the chair\n"
                    "Events: 12 across 1 sessions\n"
                    "Settings: \n"
                    "\n"
                    "--- PATTERN ---\n"
                    "\n"
                    "--- FUNCTION ---\n"
                    "Primary function: escape\n"
                    "Hypothesis tail[hypothesis.exact_wording_verbatim]: maintained by escape\n"
                    "Rival payoff[hypothesis.exact_wording_verbatim_sentence4]: adult attention\n"
                    "[hypothesis.rival_tie_instruction] adult attention escape\n"
                    "Rival payoff[hypothesis.exact_wording_verbatim_sentence4]: a toy\n"
                    "\n"
                    "[hypothesis.write_competing] Maya hitting five\n"
                    "\n"
                    "[hypothesis.sentence_2_sensory]\n"
                    "\n"
                    "[hypothesis.sentence_3_plain] Maya hitting\n"
                    "\n"
                    "[hypothesis.sentence_4]");
}

// Every per-statement array is read by the statement's index, and a null or empty entry drops just
// that line. The sensory flag does not suppress consequences in this mode: "peers laugh" is still
// printed.
TEST_F(HypothesisPrompt, ContextSplitMode)
{
    json input = base();
    input["mode"] = "context_split";
    input["sensoryLane"] = true;
    // The clause for the whole hypothesis must be absent from the expected text, even though it is
    // set.
    input["conditionClause"] = "never shown here";
    // Two statements fix the length the arrays below must have, and also put "TWO" into the
    // writing instruction.
    input["statements"] = json::array({{{"anchor", "In math"}}, {{"anchor", "In art"}}});
    input["statementTails"] = {"maintained by escape", nullptr};
    input["statementConsistencies"] = {"3 of 4", ""};
    input["statementAntecedentProses"] = {"a task", nullptr};
    input["statementConsequences"] = {nullptr, "peers laugh"};
    // Statement 1 has no rows and so gets no "Recorded events" heading. Statement 2 has one row
    // and a total of 0, and the heading prints both numbers as given.
    input["statementEventRows"] = json::array({json::array(), json::array({{{"before", "b"}, {"behavior", "h"}, {"after", "a"}}})});
    input["statementEventTotals"] = {0, 0};
    input["statementMixedAlternatives"] = {nullptr, {{"proses", {"x"}}, {"count", 0}}};
    auto [system, user] = messages("build_fba_hypothesis_prompt", {{"input", input}});
    EXPECT_EQ(user, "--- FRAMING ---\n"
                    "Student: Maya (she/her)\n"
                    "Behavior: Out of seat\n"
                    "Definition: Leaves the chair\n"
                    "Events: 12 across 1 sessions\n"
                    "Settings: Math, Art\n"
                    "\n"
                    "--- PATTERN ---\n"
                    "Statement 1:\n"
                    "Typical antecedent (prose): a task\n"
                    "Consequence consistency: 3 of 4\n"
                    "Statement 2:\n"
                    "Consequence meaning (sparse fallback): peers laugh\n"
                    "Also repeated: x (recorded 0 times)\n"
                    "Recorded events (0 in this scope; 1 with notes shown):\n"
                    "- Before: b | Behavior: h | After: a\n"
                    "\n"
                    "--- FUNCTION ---\n"
                    "Primary function: escape\n"
                    "Statement 1 anchor[hypothesis.exact_wording_verbatim]: In math\n"
                    "Statement 1 hypothesis tail[hypothesis.exact_wording_verbatim]: maintained by escape\n"
                    "Statement 2 anchor[hypothesis.exact_wording_verbatim]: In art\n"
                    "\n"
                    "[hypothesis.write_context_split] TWO Maya out-of-seat behavior\n"
                    "\n"
                    "[hypothesis.sentence_3_in_setting] Maya out-of-seat behavior");
}

TEST_F(HypothesisPrompt, RefusalsInCheckOrder)
{
    struct Case {
        json patch;
        const char* error;
    };
    // The first two cases show that an empty tail counts as missing and that the mode is echoed as
    // it was sent, capital included. Next, three tails meet two statements. For rivals, lengths
    // are compared first: an absent payoff array counts as 0 against 1. Only when all three
    // lengths are 1 does the null payoff itself get refused.
    const std::vector<Case> cases = {
        {json::object(), "hypothesis mode \"single\" requires a hypothesis_tail"},
        {{{"mode", "Single"}, {"hypothesisTail", ""}}, "hypothesis mode \"Single\" requires a hypothesis_tail"},
        {{{"mode", "context_split"}, {"statements", json::array({{{"anchor", "a"}}, {{"anchor", "b"}}})},
          {"statementTails", {"x", "y", "z"}}},
         "context_split hypothesis: every per-statement array must have 2 entries"},
        {{{"mode", "competing"}, {"hypothesisTail", "t"}, {"rivalLabels", {"a"}}, {"rivalTies", {true}}},
         "competing hypothesis: rival_payoffs (0) and rival_ties (1) must be parallel to rival_labels (1)"},
        {{{"mode", "competing"}, {"hypothesisTail", "t"}, {"rivalLabels", {"a"}}, {"rivalTies", {true}}, {"rivalPayoffs", {nullptr}}},
         "competing hypothesis: every rival payoff must be present and non-empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch.dump());
        json input = base();
        // update() replaces whole top-level keys, so a patch overrides a field of base() and
        // leaves the others as they were.
        input.update(c.patch);
        EXPECT_EQ(error("build_fba_hypothesis_prompt", {{"input", input}}), c.error);
    }
    // A context split without any statements is not refused; its instruction says "MULTIPLE" where
    // two statements gave "TWO".
    json empty_split = base();
    empty_split["mode"] = "context_split";
    EXPECT_NE(messages("build_fba_hypothesis_prompt", {{"input", empty_split}}).second.find("[hypothesis.write_context_split] MULTIPLE"),
              std::string::npos);
}

TEST(HypothesisPhrase, Table)
{
    // "Talking to Peers" is lower-cased, its spaces become hyphens, and the hyphenated result
    // takes " behavior". "Off-task" takes the suffix for its own hyphen, while the single word
    // "Hitting" is only lower-cased. A text opening with an acronym is left untouched, punctuation
    // is kept, empty stays empty, and lower-casing must reach beyond ASCII.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Out of seat", "out-of-seat behavior"}, {"Off-task", "off-task behavior"},
        {"Hitting", "hitting"},                  {"ADHD symptoms", "ADHD symptoms"},
        {"Talking to Peers", "talking-to-peers behavior"}, {"Cursing.", "cursing."},
        {"Sits in, quietly", "sits-in,-quietly behavior"}, {"", ""},
        {"\u00c9lan", "\u00e9lan"},
    };
    for (const auto& [behavior, phrase] : cases) {
        SCOPED_TRACE(behavior);
        EXPECT_EQ(hypothesis_behavior_phrase(behavior), phrase);
    }
}

} // namespace
} // namespace corvane::prompts
