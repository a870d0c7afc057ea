// The multi-session portrait prompt through the window's dispatcher.
#include <gtest/gtest.h>

#include "prompts/synthesis_prompt.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;
using testing::code_points;

// Checks the prompt that turns findings from several sessions into one portrait, by sending JSON
// input to the build_synthesis_prompt command and comparing the system and user texts that come
// back. The number of findings drives most of the expectations: it picks the length text in the
// system prompt, the word limit in the user text and the example portrait. The adapterActive flag
// decides whether an example appears at all. build() returns the pair in the order system, user,
// and error() covers the refused call. The last test skips the command and calls
// remove_function_hypotheses directly, the step that strips one labelled section from a finding.
struct SynthesisPrompt : testing::PromptCommandTest {
    static json finding(const char* date, const char* method, const char* text)
    {
        return {{"date", date}, {"method", method}, {"text", text}};
    }
    // Every finding carries the same date, so a list of any length from 1 up spans a single day
    // and the user text says "on March 4, 2025" rather than "between".
    static json findings(int n, const char* text = "BEHAVIORS: x")
    {
        // Starting from json::array() makes n = 0 send an empty list; a default-constructed json
        // would be sent as null.
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back(finding("2025-03-04", "ABC", text));
        return list;
    }
    std::pair<std::string, std::string> build(json input) { return messages("build_synthesis_prompt", {{"input", input}}); }
};

TEST_F(SynthesisPrompt, TwoSessionsAcrossMonths)
{
    // The later session comes first on purpose. Session numbers follow the input order, so April
    // 15 is Session 1, while the span in the task line runs from the earliest date to the latest,
    // March 4 to April 15. Each finding also holds a hypotheses section in a different style, one
    // with bullets and one in bold mixed case, and neither may reach the prompt.
    json input = {{"studentName", "Maya"},
                  {"studentPronouns", "she/her"},
                  {"extractedFindings", json::array({finding("2025-04-15", "PARTIAL_INTERVAL", "BEHAVIORS: off-task\nFUNCTION_HYPOTHESES:\n- escape\n- attention\nSETTING_FACTORS: noisy room"),
                                                     finding("2025-03-04", "ABC", "**Function_Hypotheses**: escape\nOBSERVER_NOTES: calm")})},
                  {"sessionTallies", "TALLIES"},
                  {"evidenceXml", "<evidence/>"},
                  {"adapterActive", true}};
    auto [system, user] = build(input);
    // The whole user text is compared, so the order is fixed too: task line, findings, tallies,
    // evidence, closing instruction. The year is written once because both dates fall in 2025. No
    // example portrait follows the findings heading, since adapterActive is true, and the evidence
    // XML goes in unescaped.
    EXPECT_EQ(user, "Write a portrait for Maya (she/her) based on 2 observation sessions between March 4 and April 15, 2025. "
                    "150-300 words.\n\nEXTRACTED FINDINGS:\n"
                    "\n--- Session 1 (April 15, PARTIAL_INTERVAL) ---\nBEHAVIORS: off-task\nSETTING_FACTORS: noisy room\n"
                    "\n--- Session 2 (March 4, ABC) ---\nOBSERVER_NOTES: calm\n"
                    "\nTALLIES\n"
                    "\n--- Cross-Session Evidence Analysis ---\n<evidence/>\n"
                    "\nWrite the portrait now. Synthesize by theme, not chronology. Omit sections with nothing to say.");
    // The three terms are the portrait text, the length text for two sessions and the closing
    // rules, 3142 in total. The count is in code points because an em dash takes three bytes in
    // UTF-8, so size() would give a larger number.
    EXPECT_EQ(code_points(system), 2405u + 462u + 275u);
    EXPECT_TRUE(system.ends_with("STRICT LENGTH: 150-300 words.\n\nCRITICAL RULES:\n- Do not fabricate observations. Only "
                                 "reference information present in the data.\n- Do not use markdown formatting \u2014 no "
                                 "bold, no headers, no bullets. Write in plain prose only.\n- If data is limited, write a "
                                 "shorter response. Do not pad with invented details."));
}

TEST_F(SynthesisPrompt, ExamplePortraitsAndLengthTextsFollowTheSessionCount)
{
    // The sizes are in code points. example_size covers the block from the newline before its
    // heading to the end of its END EXAMPLE line, and length_text is the middle term of the system
    // prompt's size.
    struct Case {
        const char* name;
        json findings;
        // Absent and empty evidence are different inputs: with five sessions, an empty string
        // selects the portrait with ABC data and no value selects the 8-session one.
        std::optional<std::string> evidence;
        const char* heading;
        std::size_t example_size;
        std::size_t length_text;
        const char* span;
    };
    // Shared by the cases with zero, one and two sessions; the heading says 2-session even when
    // there are fewer.
    const char* two = "--- EXAMPLE of a 2-session portrait (do NOT copy this content, write about the actual student data below) ---";
    // The peer case uses the same heading as its neighbours, but its example is 1244 code points
    // instead of 1011, so peer data in a finding lengthens the example by 233. The spans also
    // cover the singular "1 observation session" and the missing date phrase when there are no
    // findings. The word limit is 150-300 up to two sessions and 200-400 for four and five.
    const std::vector<Case> cases = {
        {"none", json::array(), std::nullopt, two, 1011, 462, " based on 0 observation sessions. 150-300 words."},
        {"one with a peer", findings(1, "RATES: 20% Peer: 10%"), std::nullopt, two, 1244, 462, " based on 1 observation session on March 4, 2025. 150-300 words."},
        {"two without", findings(2), std::nullopt, two, 1011, 462, " based on 2 observation sessions on March 4, 2025. 150-300 words."},
        {"four", findings(4), std::nullopt, "--- EXAMPLE of a 4-session portrait (do NOT copy this content, write about the actual student data below) ---", 1257, 190, " on March 4, 2025. 200-400 words."},
        {"five with empty evidence", findings(5), std::string(), "--- EXAMPLE of a 6-session portrait with ABC data (do NOT copy this content, write about the actual student data below) ---", 1296, 198, " on March 4, 2025. 200-400 words."},
        {"five without evidence", findings(5), std::nullopt, "--- EXAMPLE of an 8-session portrait (do NOT copy this content, write about the actual student data below) ---", 1699, 198, " on March 4, 2025. 200-400 words."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = {{"studentName", "Leo"}, {"extractedFindings", c.findings}};
        // The key is left out entirely when there is no value, which keeps the last two cases
        // distinct.
        if (c.evidence) input["evidenceXml"] = *c.evidence;
        auto [system, user] = build(input);
        EXPECT_NE(user.find(c.span), std::string::npos) << user;
        // Both search strings are 20 characters long, so adding 20 moves begin to just after the
        // findings heading and end to just after the closing marker. The example therefore starts
        // with its own leading newline, and a blank line must follow it.
        const auto begin = user.find("EXTRACTED FINDINGS:\n") + 20;
        const auto end = user.find("\n--- END EXAMPLE ---") + 20;
        const std::string example = user.substr(begin, end - begin);
        EXPECT_TRUE(example.starts_with(std::string("\n") + c.heading + "\n\n")) << example;
        EXPECT_EQ(code_points(example), c.example_size);
        EXPECT_EQ(user.substr(end, 2), "\n\n");
        EXPECT_EQ(code_points(system), 2405u + c.length_text + 275u);
        // Holds for the empty string as well: it affects which example is chosen but adds no
        // evidence section.
        EXPECT_EQ(user.find("Cross-Session Evidence Analysis"), std::string::npos);
    }
}

TEST_F(SynthesisPrompt, UnreadableDatesDropTheSpanAndTheTaskIsSynthesis)
{
    // One unreadable date is enough to drop the whole span, even though the other finding has a
    // good one. The session heading still shows the unreadable date as it was given.
    json input = {{"studentName", "Leo"}, {"extractedFindings", json::array({finding("last Tuesday", "ABC", "x"), finding("2024-12-02", "ABC", "y")})}};
    auto [system, user] = build(input);
    EXPECT_TRUE(user.starts_with("Write a portrait for Leo based on 2 observation sessions. 150-300 words.")) << user;
    EXPECT_NE(user.find("--- Session 1 (last Tuesday, ABC) ---"), std::string::npos);
    // With dates in different years each end carries its own year, and the earlier date comes
    // first although it is second in the input.
    json across = {{"studentName", "Leo"}, {"extractedFindings", json::array({finding("2025-01-20", "ABC", "x"), finding("2024-12-02", "ABC", "y")})}};
    EXPECT_NE(build(across).second.find(" between December 2, 2024 and January 20, 2025."), std::string::npos);
    // A request begun for another task is refused with an error naming the expected task, so no
    // prompt is built from it.
    EXPECT_EQ(error("build_synthesis_prompt", {{"input", input}, {"servingRequest", begin("digest", nullptr)}}),
              "AI serving request task mismatch: expected synthesis");
}

// The system text, written out paragraph by paragraph: the portrait text,
// the length text for the number of sessions, the closing rules.
TEST_F(SynthesisPrompt, SystemTextInFull)
{
    // This part is the same for every session count. It ends without a newline, because each text
    // appended after it brings its own blank line.
    const std::string portrait =
        "You are a school psychologist writing the behavioral observation section of a psychoeducational evaluation "
        "report.\n"
        "\n"
        "YOUR JOB: Synthesize pre-extracted findings into flowing prose. The findings have already been distilled \u2014 "
        "connect the dots, identify themes, and write like a colleague who knows this student.\n"
        "\n"
        "CRITICAL RULES:\n"
        "- Integrate across sessions. NEVER organize by session or date.\n"
        "- Say each thing exactly once.\n"
        "- If data is thin, write shorter. Do not pad.\n"
        "- Write 2-4 flowing paragraphs. No section headings, no markdown, no bullets, no lists.\n"
        "- End where the content ends. Do not close with a recommendation for further observation or assessment.\n"
        "\n"
        "LANGUAGE RULES:\n"
        "- Write at a grade 10-12 reading level in clear, professional clinical prose.\n"
        "- When characterizing a general skill or ability level, use \"is not yet able to\" rather than \"cannot\" or \"is "
        "unable to.\"\n"
        "- When characterizing a general skill or ability level, use \"has not yet demonstrated\" rather than \"fails "
        "to.\"\n"
        "- Do not soften a single observed event into \"not yet\" language. Report what did or did not happen plainly "
        "(for example, \"did not return to the assigned seat after the second redirect\"). \"Not yet\" implies a "
        "trajectory a single observation cannot establish, and turns a neutral event into an ability claim.\n"
        "- Use \"the student\" or the student's name, not \"the subject\" or \"the client.\"\n"
        "- Do NOT use \"attention-seeking,\" \"manipulative,\" \"noncompliant,\" or \"defiant.\"\n"
        "- Do NOT use \"is a student who,\" \"behavioral profile,\" \"engagement profile,\" or similar trait/profile "
        "framing.\n"
        "- Do NOT stack a frequency adverb (\"typically,\" \"often,\" \"consistently,\" \"reliably\") on a sentence that "
        "already carries a count \u2014 the count carries the claim's full strength by itself.\n"
        "- Do NOT add \"approximately\" or \"roughly\" to numbers stated exactly in the data.\n"
        "- Only mention strengths directly described in the observation data. No generic strength language.\n"
        "- Do NOT comment on the data itself (\"the data suggest,\" \"data are limited\"). Write about the student.\n"
        "- Do NOT mention peer comparison unless peer data is present in the input.\n"
        "\n"
        "When you see <abc_chains>, describe the recurring antecedent-behavior-consequence patterns as events that "
        "happened (\"the task was removed\", \"an adult moved closer\"). Do NOT assign a behavioral function or state "
        "what a behavior achieves for the student \u2014 function analysis belongs to the FBA document.";
    // Used for zero to two sessions. The leading "\n\n" separates it from the portrait text, and
    // the same holds for the other two length texts and the closing rules.
    const std::string small =
        "\n\nYou are synthesizing a small number of observation sessions. This is preliminary data.\n"
        "\n"
        "- Describe what was observed. Do NOT interpret why it occurred.\n"
        "- Do NOT hypothesize about behavioral function, sensory needs, or skill deficits.\n"
        "- If a behavior occurred once, describe it as a single occurrence. Do not generalize.\n"
        "- State what was observed and the conditions under which it occurred. Interpretation is the evaluator's role.\n"
        "\n"
        "STRICT LENGTH: 150-300 words.";
    const std::string grounding =
        "\n\nGround any pattern claims by noting how many sessions support them. Be direct and professional.\n"
        "\n"
        "- Note emerging patterns only when supported by 2+ sessions.\n"
        "\n"
        "STRICT LENGTH: 200-400 words.";
    const std::string pattern =
        "\n\nDescribe the cross-session patterns the data show. Be direct and professional.\n"
        "\n"
        "- State patterns and condition contrasts directly, with the counts that support them.\n"
        "\n"
        "STRICT LENGTH: 200-400 words.";
    // The portrait text has a CRITICAL RULES heading too, so the finished system text contains
    // that heading twice.
    const std::string closing =
        "\n\nCRITICAL RULES:\n"
        "- Do not fabricate observations. Only reference information present in the data.\n"
        "- Do not use markdown formatting \u2014 no bold, no headers, no bullets. Write in plain prose only.\n"
        "- If data is limited, write a shorter response. Do not pad with invented details.";
    // The counts sit on both sides of each switch: 2 and 3 for the move from small to grounding, 4
    // and 5 for the move from grounding to pattern. The pointers refer to the local strings above,
    // which outlive the loop.
    const std::vector<std::pair<int, const std::string*>> cases = {
        {0, &small}, {2, &small}, {3, &grounding}, {4, &grounding}, {5, &pattern}, {8, &pattern},
    };
    for (const auto& [n, length] : cases) {
        SCOPED_TRACE(n);
        auto [system, user] = build({{"studentName", "Leo"}, {"extractedFindings", findings(n)}, {"adapterActive", true}});
        EXPECT_EQ(system, portrait + *length + closing);
    }
}

TEST(FunctionHypotheses, SectionIsRemovedUpToTheNextLabel)
{
    // The hypotheses label matches in any letter case, with bold or heading marks and with
    // indentation, but needs its colon: the third text has none and stays whole. What ends the
    // section is stricter. "Behaviors:" in mixed case does not count as a label, so in the fourth
    // text everything from the hypotheses line to the end goes, along with the newline before it.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"BEHAVIORS: off-task\nFUNCTION_HYPOTHESES:\n- escape from task demands\n- access to adult attention\nSETTING_FACTORS: noisy room",
         "BEHAVIORS: off-task\nSETTING_FACTORS: noisy room"},
        {"**Function_Hypotheses**: escape\nBEHAVIORS: a", "BEHAVIORS: a"},
        {"FUNCTION_HYPOTHESES are listed below\nNote: kept", "FUNCTION_HYPOTHESES are listed below\nNote: kept"},
        {"intro\nBEHAVIORS: a\n  ## function_hypotheses: x\nBehaviors: not a label\n", "intro\nBEHAVIORS: a"},
        {"", ""},
    };
    for (const auto& [text, kept] : cases) EXPECT_EQ(remove_function_hypotheses(text), kept) << text;
}

} // namespace
} // namespace corvane::prompts
