// The two FBA narrative prompts through the window's dispatcher, and the
// blocks they share.
#include <gtest/gtest.h>

#include "prompts/fba_narrative_prompts.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

struct FbaNarrativePrompt : testing::PromptCommandTest {};

constexpr const char* kNullSchema = "RESPONSE FORMAT \u2014 JSON only, no preamble:\n"
                                    "{\n  \"type\": \"object\",\n  \"properties\": {\n    \"clauses\": {\n      \"type\": \"array\",\n"
                                    "      \"items\": {\n        \"type\": \"object\",\n        \"properties\": {\n"
                                    "          \"text\": {\n            \"type\": \"string\"\n          },\n"
                                    "          \"slotId\": {\n            \"type\": \"null\"\n          }\n        },\n"
                                    "        \"required\": [\n          \"text\",\n          \"slotId\"\n        ]\n      }\n    }\n  },\n"
                                    "  \"required\": [\n    \"clauses\"\n  ]\n}\n\nEach clause: {text: string, slotId: null}";

TEST_F(FbaNarrativePrompt, DescriptiveWithOnlyTheRequiredFields)
{
    json digest = {{"behavior", "Work <refusal>"}, {"eventCount", 14}, {"sessionCount", 4}, {"settings", json::array()}};
    auto [system, user] = messages("build_fba_descriptive_prompt", {{"input", {{"digest", digest}}}, {"servingRequest", "ignored"}});
    EXPECT_TRUE(system.starts_with("You are a school psychologist writing the Behavior-Analytic Observations section"));
    EXPECT_TRUE(system.ends_with("Respond with ONLY valid JSON."));
    const std::string head = "STUDENT FIRST NAME: the student\n"
                             "BEHAVIOR: Work <refusal>\n"
                             "DEFINITION: Not provided\n"
                             "SESSIONS: 4 | EVENTS: 14 | TREND: unknown | SETTINGS: unspecified\n"
                             "\n"
                             "TASK: Write 4\u20137 sentences of descriptive analysis for this behavior.";
    EXPECT_TRUE(user.starts_with(head)) << user;
    EXPECT_TRUE(user.ends_with(kNullSchema)) << user;
    EXPECT_NE(user.find("\nRULES:\n1. Use one illustrative example"), std::string::npos);
    EXPECT_NE(user.find("\n7. Write for parents and teachers \u2014 plain English, no jargon. Person-first language.\n\nGOOD EXAMPLE (~120 words, 3 short paragraphs):\n\""),
              std::string::npos);
}

TEST_F(FbaNarrativePrompt, DescriptiveWithPriorContextConvergenceAndContext)
{
    json digest = {
        {"behavior", "Hitting"},
        {"studentFirstName", "Sam"},
        {"definition", "  Hits  others "},
        {"eventCount", 3},
        {"sessionCount", 2},
        {"trend", "stable"},
        {"settings", {"", ""}},
        {"convergence", {{"func", ""}, {"supportingSessions", 5}}},
        {"qualitativeContext",
         {{"sessionNotes", json::array({{{"sessionRef", ""}, {"notes", {"a", "b"}}}, {{"notes", json::array()}}})},
          {"illustrativeEvents", json::array({json::object(), {{"sessionRef", ""}, {"date", "Mar 5"}, {"antecedentText", "ask"}, {"consequenceText", "left"}}})}}},
    };
    auto [system, user] = messages("build_fba_descriptive_prompt", {{"input", {{"digest", digest}, {"priorContext", "  Earlier text. "}}}});
    EXPECT_TRUE(user.starts_with("Prior document context (for tone consistency only, do NOT copy from this):\n  Earlier text. \n"
                                 "STUDENT FIRST NAME: Sam\n"
                                 "BEHAVIOR: Hitting\n"
                                 "DEFINITION:   Hits  others \n"
                                 "SESSIONS: 2 | EVENTS: 3 | TREND: stable | SETTINGS: , \n"
                                 "\n"
                                 "CONVERGENCE: The primary pattern was observed in 5/undefined sessions.\n"
                                 "\n"
                                 "SESSION CONTEXT (observer notes \u2014 use descriptive language only, cite the session date):\n"
                                 "  [] a; b\n"
                                 "  [undefined] \n"
                                 "\n"
                                 "ILLUSTRATIVE ABC SEQUENCES (representative events with observer descriptions):\n"
                                 "  B: (target behavior)\n"
                                 "  A: ask \u2192 B: (target behavior) \u2192 C: left\n"
                                 "\n"
                                 "TASK: "))
        << user;
}

TEST_F(FbaNarrativePrompt, SectionListsSlotsInTheirFixedOrder)
{
    json digest = {
        {"behavior", "Work refusal"},
        {"eventCount", 14},
        {"sessionCount", 4},
        {"settings", {"Math"}},
        {"definitionHistory", json::array({{{"sessionRef", "Jan 8"}, {"definition", "A"}}, {{"definition", "B"}}, {{"date", "x"}, {"definition", "A"}}})},
        {"slots", {{"contradiction", {{"text", "none seen"}}},
                   {"topAntecedent", {{"text", "a task direction"}, {"anchorId", "w-topAntecedent-2"}}},
                   {"function", {{"text", ""}, {"anchorId", "w-function-0"}}}}},
        {"anchorIds", {"w-function-0", "w\"q"}},
        {"qualitativeContext", {{"sessionNotes", json::array()}, {"illustrativeEvents", json::array()}}},
    };
    auto [system, user] = messages("build_fba_section_prompt", {{"input", {{"digest", digest}}}});
    EXPECT_TRUE(system.starts_with("You are a school psychologist writing an FBA report for an IEP team."));
    EXPECT_TRUE(user.starts_with("STUDENT FIRST NAME: the student\n"
                                 "BEHAVIOR: Work refusal\n"
                                 "DEFINITION: Varies by session\n"
                                 "Interpret each session's evidence only under the definition listed for that session. Do not "
                                 "apply one session's definition to another session.\n"
                                 "Definition history:\n"
                                 "- Jan 8: A\n"
                                 "- Session 2: B\n"
                                 "- x: A\n"
                                 "SESSIONS: 4 | EVENTS: 14 | TREND: unknown | SETTINGS: Math\n"
                                 "\n"
                                 "EVIDENCE SLOTS (each has an ID in brackets \u2014 you must include each one exactly once):\n"
                                 "[w-topAntecedent-2] a task direction\n"
                                 "[undefined] none seen\n"
                                 "\n"
                                 "VALID SLOT IDs: [\"w-function-0\", \"w\"q\"]\n"
                                 "\n"
                                 "TASK: Write 4\u20136 sentences"))
        << user;
    EXPECT_TRUE(user.ends_with("          \"slotId\": {\n            \"type\": [\n              \"string\",\n              \"null\"\n"
                               "            ]\n          }\n        },\n        \"required\": [\n          \"text\",\n          \"slotId\"\n"
                               "        ]\n      }\n    }\n  },\n  \"required\": [\n    \"clauses\"\n  ]\n}\n\n"
                               "Each clause: {text: string, slotId: valid ID or null}"));
    // The worked example is one line of compact JSON inside its fence.
    const auto fence = user.find("```json\n");
    ASSERT_NE(fence, std::string::npos);
    const auto line = user.substr(fence + 8, user.find('\n', fence + 8) - fence - 8);
    auto example = json::parse(line);
    EXPECT_EQ(example["clauses"].size(), 6u);
    EXPECT_EQ(example["clauses"][1]["slotId"], "workrefusal-topAntecedent-2");
    EXPECT_EQ(nlohmann::ordered_json::parse(line).dump(), line); // compact: no spaces between tokens

    json empty = digest;
    empty["slots"] = json::object();
    empty["anchorIds"] = json::array();
    auto bare = messages("build_fba_section_prompt", {{"input", {{"digest", empty}}}}).second;
    EXPECT_NE(bare.find("exactly once):\n\n\nVALID SLOT IDs: []\n"), std::string::npos) << bare;
}

TEST(PriorContextTail, KeepsWholeCharactersOfTheLast1500Units)
{
    EXPECT_EQ(utf16_tail(std::string(2000, 'a'), 1500).size(), 1500u);
    // A character outside the BMP is two units: cut through it, the tail
    // starts after it instead of with half a character.
    const std::string smile = "\xf0\x9f\x98\x80";
    EXPECT_EQ(utf16_tail(smile + std::string(1499, 'b'), 1500), std::string(1499, 'b'));
    EXPECT_EQ(utf16_tail(std::string(1498, 'b') + smile, 1500), std::string(1498, 'b') + smile);
    EXPECT_EQ(utf16_tail("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    PromptParts parts;
    format_prior_context(parts, std::string(" \t\n"));
    EXPECT_TRUE(parts.empty());
}

} // namespace
} // namespace corvane::prompts
