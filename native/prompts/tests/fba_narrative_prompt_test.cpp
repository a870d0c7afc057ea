// The two FBA narrative prompts through the window's dispatcher, and the
// blocks they share.
#include <gtest/gtest.h>

#include <cctype>

#include "prompts/fba_narrative_prompts.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Pins the exact wording of the descriptive and section prompts, so a change of even one space in
// the text they cover fails here. A fixture test builds a JSON digest, sends it under a command
// name through messages(), and compares the system and user texts that come back. The early tests
// look at the start, the end and selected passages for missing or blank fields, while the two
// in-full tests compare whole prompts against text assembled from the constants and the two task
// helpers. A further test reads the worked examples out of the generated prompts and checks their
// shape. The last one needs no fixture and calls the prior-context functions directly.
struct FbaNarrativePrompt : testing::PromptCommandTest {};

// Closing text of the descriptive prompt, where slotId may only be null because that prompt offers
// no evidence slots. The comparison is on raw text, so the two-space indent and the key order
// count: "type" stands before "properties", which a JSON object with sorted keys would print the
// other way round.
constexpr const char* kNullSchema = "RESPONSE FORMAT \u2014 JSON only, no preamble:\n"
                                    "{\n  \"type\": \"object\",\n  \"properties\": {\n    \"clauses\": {\n      \"type\": \"array\",\n"
                                    "      \"items\": {\n        \"type\": \"object\",\n        \"properties\": {\n"
                                    "          \"text\": {\n            \"type\": \"string\"\n          },\n"
                                    "          \"slotId\": {\n            \"type\": \"null\"\n          }\n        },\n"
                                    "        \"required\": [\n          \"text\",\n          \"slotId\"\n        ]\n      }\n    }\n  },\n"
                                    "  \"required\": [\n    \"clauses\"\n  ]\n}\n\nEach clause: {text: string, slotId: null}";

// Leaves out each optional field to show its fallback and to show that an absent block leaves
// neither a heading nor a stray blank line.
TEST_F(FbaNarrativePrompt, DescriptiveWithOnlyTheRequiredFields)
{
    // With no name, definition or trend the prompt says "the student", "Not provided" and
    // "unknown", and the empty settings list becomes "unspecified". The angle brackets in the
    // behavior must come through unescaped.
    json digest = {{"behavior", "Work <refusal>"}, {"eventCount", 14}, {"sessionCount", 4}, {"settings", json::array()}};
    // The extra servingRequest key sits beside input and must not make the command fail or disturb
    // the passages checked below.
    auto [system, user] = messages("build_fba_descriptive_prompt", {{"input", {{"digest", digest}}}, {"servingRequest", "ignored"}});
    EXPECT_TRUE(system.starts_with("You are a school psychologist writing the Behavior-Analytic Observations section"));
    EXPECT_TRUE(system.ends_with("Respond with ONLY valid JSON."));
    // TASK follows the counts line after a single blank line, which proves that the prior context,
    // convergence and qualitative context blocks added nothing.
    const std::string head = "STUDENT FIRST NAME: the student\n"
                             "BEHAVIOR: Work <refusal>\n"
                             "DEFINITION: Not provided\n"
                             "SESSIONS: 4 | EVENTS: 14 | TREND: unknown | SETTINGS: unspecified\n"
                             "\n"
                             "TASK: Write 4\u20137 sentences of descriptive analysis for this behavior.";
    // Streaming the whole prompt into the failure message matters because starts_with alone
    // reports only false.
    EXPECT_TRUE(user.starts_with(head)) << user;
    EXPECT_TRUE(user.ends_with(kNullSchema)) << user;
    EXPECT_NE(user.find("\nRULES:\n1. Use one illustrative example"), std::string::npos);
    EXPECT_NE(user.find("\n7. Write for parents and teachers \u2014 plain English, no jargon. Person-first language.\n\nGOOD EXAMPLE (~120 words, 3 short paragraphs):\n\""),
              std::string::npos);
}

// Feeds empty strings and missing keys to the optional blocks, since the two cases print
// differently in several places.
TEST_F(FbaNarrativePrompt, DescriptiveWithPriorContextConvergenceAndContext)
{
    // Two empty settings join to ", ", which is not an empty string, so "unspecified" does not
    // replace it. An empty func turns into "primary", whereas the missing totalSessions prints as
    // the word undefined. The definition and the prior context keep their outer and double spaces.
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
    // Labels follow two rules. A session note always has brackets: an empty sessionRef gives "[]",
    // and a note with neither reference nor date gives "[undefined]". An illustrative event drops
    // the label when it is empty, and its empty sessionRef still hides the date, so "Mar 5"
    // appears nowhere. An event without any fields is still listed, as "B: (target behavior)".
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

// Covers slot order, slot skipping and the definition history, then repeats the call with no slots
// at all.
TEST_F(FbaNarrativePrompt, SectionListsSlotsInTheirFixedOrder)
{
    // nlohmann::json sorts object keys, so iterating over slots would visit contradiction,
    // function, topAntecedent. The expected text has topAntecedent before contradiction, so the
    // order must come from the prompt code and not from the object. The function slot has empty
    // text and is left out of the evidence list.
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
    // The definitions run A, B, A, and the third entry is not folded into the first because only
    // neighbours are merged. Labels come from the sessionRef, else the date, else the position
    // counted from 1, hence "Session 2" for the entry that has neither. The ID list is copied from
    // anchorIds independently of the slots: w-function-0 stays in it although its slot was
    // skipped, and a quote inside an ID is printed as it is.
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
    // Here slotId accepts a string or null, the one difference in the schema from the descriptive
    // prompt, and the final sentence changes to match.
    EXPECT_TRUE(user.ends_with("          \"slotId\": {\n            \"type\": [\n              \"string\",\n              \"null\"\n"
                               "            ]\n          }\n        },\n        \"required\": [\n          \"text\",\n          \"slotId\"\n"
                               "        ]\n      }\n    }\n  },\n  \"required\": [\n    \"clauses\"\n  ]\n}\n\n"
                               "Each clause: {text: string, slotId: valid ID or null}"));
    // The worked example is one line of compact JSON inside its fence.
    const auto fence = user.find("```json\n");
    // Has to stop the test: with npos, fence + 8 would wrap round to 7 and the next line would cut
    // out unrelated text.
    ASSERT_NE(fence, std::string::npos);
    // The fence marker is seven characters plus a newline, so the example starts at fence + 8. The
    // second argument of substr is a length, which is why the start is subtracted from the
    // position of the newline.
    const auto line = user.substr(fence + 8, user.find('\n', fence + 8) - fence - 8);
    auto example = json::parse(line);
    EXPECT_EQ(example["clauses"].size(), 6u);
    // The digest above uses the ID w-topAntecedent-2, so this value shows that the example is
    // fixed text and is not filled in from the input.
    EXPECT_EQ(example["clauses"][1]["slotId"], "workrefusal-topAntecedent-2");
    // ordered_json keeps the keys as written. Plain json would sort slotId before text, and the
    // round trip would then fail on a correct line.
    EXPECT_EQ(nlohmann::ordered_json::parse(line).dump(), line); // compact: no spaces between tokens

    // Works on a copy, so only the two emptied fields differ from the digest used above.
    json empty = digest;
    empty["slots"] = json::object();
    empty["anchorIds"] = json::array();
    auto bare = messages("build_fba_section_prompt", {{"input", {{"digest", empty}}}}).second;
    // An empty slot list still takes up its own empty line, followed by the usual separator, which
    // makes two blank lines before the ID list. The empty ID list prints as a pair of brackets and
    // is not dropped.
    EXPECT_NE(bare.find("exactly once):\n\n\nVALID SLOT IDs: []\n"), std::string::npos) << bare;
}

// Counterpart of kNullSchema for the section prompt. The two must be edited together when the
// shared clause structure changes, because each is compared as a whole.
constexpr const char* kSlotSchema = "RESPONSE FORMAT \u2014 JSON only, no preamble:\n"
                                    "{\n  \"type\": \"object\",\n  \"properties\": {\n    \"clauses\": {\n      \"type\": \"array\",\n"
                                    "      \"items\": {\n        \"type\": \"object\",\n        \"properties\": {\n"
                                    "          \"text\": {\n            \"type\": \"string\"\n          },\n"
                                    "          \"slotId\": {\n            \"type\": [\n              \"string\",\n              \"null\"\n"
                                    "            ]\n          }\n        },\n"
                                    "        \"required\": [\n          \"text\",\n          \"slotId\"\n        ]\n      }\n    }\n  },\n"
                                    "  \"required\": [\n    \"clauses\"\n  ]\n}\n\nEach clause: {text: string, slotId: valid ID or null}";

// The worked examples are this program's own wording; what they must show is
// checked on its own below.
constexpr const char* kDescriptiveGood =
    "\"Across four observation sessions, work refusal was most often observed when a task direction was given during "
    "independent math work. The behavior typically began within a minute of the worksheet being handed out and was "
    "rarely seen during group discussion. During the Jan 8 observation, Sam arrived calm and settled, then refused to "
    "begin the worksheet once it was placed on the desk; after the teacher reduced the demand to one problem, Sam "
    "completed that single problem. Work refusal was usually followed by the task being set aside or the demand being "
    "reduced. During the Jan 15 observation, Sam spoke with the teacher one-on-one for four minutes and no refusal was "
    "observed, which narrows the association to written task demands rather than adult contact.\"";
// Breaks the descriptive rules on purpose: "79%" is a percentage, "escape-maintained" is jargon
// and a function label, and "aware" and "chose" claim internal states. The worked-examples test
// looks for these pieces, so rewording must keep them.
constexpr const char* kDescriptiveBad =
    "\"Sam refused work 14 times across 4 sessions. The behavior is predominantly escape-maintained (79% of events). "
    "Sam was aware of the materials and chose to refuse.\"";
// Prose clauses with a null slotId alternate with slot clauses, and the six texts joined in order
// read as running prose. That is why spaces and "; " sit at the edges of the prose clauses. The
// figures appear only in slot clauses and agree with their counts: 9 of 14 is 64% and 10 of 14 is
// 71%. It must stay on one line with no spaces between tokens.
constexpr const char* kSectionGood =
    "{\"clauses\":[{\"text\":\"Work refusal was observed most often during independent math work; \",\"slotId\":null},"
    "{\"text\":\"the most common antecedent was a task direction (64% of events, 9 of 14)\",\"slotId\":\"workrefusal-topAntecedent-2\"},"
    "{\"text\":\" during those lessons. During the Jan 8 observation, for example, Sam pushed the worksheet away after the "
    "direction to begin, and the teacher then reduced the task; \",\"slotId\":null},"
    "{\"text\":\"the task was most often set aside or reduced afterward (71% of events, 10 of 14)\",\"slotId\":\"workrefusal-topConsequence-3\"},"
    "{\"text\":\" in those lessons. During the Jan 15 one-on-one reading time, no refusal was observed; overall, \",\"slotId\":null},"
    "{\"text\":\"this pattern was consistent across 4 of 4 sessions\",\"slotId\":\"workrefusal-convergence-4\"}]}";
// Valid JSON with the same clause shape, so that only the writing is bad: the prose repeats the 14
// found in the slot, says Sam "was aware" and "chose", and states the function outright.
constexpr const char* kSectionBad =
    "{\"clauses\":[{\"text\":\"Sam refused work 14 times, which shows the behavior is escape-maintained: \",\"slotId\":null},"
    "{\"text\":\"all 14 events ended in escape from the task\",\"slotId\":\"workrefusal-function-0\"},"
    "{\"text\":\". Sam was aware of the demand and chose to refuse, so the function is escape.\",\"slotId\":null}]}";

// Builds the end of the descriptive prompt, from TASK through the rules and both examples to the
// schema. It repeats the wording by hand, so a change to the prompt's rules has to be made here as
// well.
std::string descriptive_task()
{
    // The first piece is wrapped in std::string because two plain literals or pointers cannot be
    // added. Neighbouring literals are joined before any + is applied, so each long run of lines
    // counts as one operand.
    return std::string("TASK: Write 4\u20137 sentences of descriptive analysis for this behavior. Describe what was observed "
                       "across sessions in plain English. This section contains NO percentages, NO ratios, NO function labels "
                       "\u2014 those belong in the hypothesis section.\n"
                       "\n"
                       "RULES:\n"
                       "1. Use one illustrative example per distinct antecedent pattern. If the data shows the behavior in "
                       "only one context, one example is enough.\n"
                       "2. If the qualitative context shows situations where the behavior did NOT occur, note this briefly. "
                       "Non-occurrence constrains the hypothesis.\n"
                       "3. Describe observable behavior only. Do NOT attribute awareness, intent, choices, or internal states "
                       "(never write 'chose to', 'decided', 'was aware', 'deliberately').\n"
                       "4. Use descriptive (correlational) language only: 'was observed when', 'was associated with', 'was "
                       "followed by'. No causal language ('caused', 'triggered', 'because').\n"
                       "5. Do NOT state a function conclusion \u2014 that belongs in the hypothesis section. Describe the "
                       "consequence pattern instead.\n"
                       "6. Cite session dates when referencing specific observations (e.g. 'during the Jan 8 observation').\n"
                       "7. Write for parents and teachers \u2014 plain English, no jargon. Person-first language.\n"
                       "\n"
                       "GOOD EXAMPLE (~120 words, 3 short paragraphs):\n") +
           kDescriptiveGood +
           "\n"
           "\n"
           "BAD \u2014 uses percentages, jargon, internal-state attribution:\n" +
           kDescriptiveBad + "\n\n" + kNullSchema;
}

// Section counterpart of descriptive_task(), ending in kSlotSchema. The good example stands inside
// a json fence and the bad one does not; the tests find the good line by that fence.
std::string section_task()
{
    return std::string("TASK: Write 4\u20136 sentences of descriptive analysis for this behavior. Your prose frames the "
                       "evidence slots \u2014 describing the situations observed and what patterns emerged. Do NOT state a "
                       "function conclusion (the hypothesis section handles that separately).\n"
                       "\n"
                       "CRITICAL RULES (ranked by importance):\n"
                       "1. NEVER restate any number, percentage, or count that appears in a slot. The slots already contain "
                       "these. Your prose must add NEW information \u2014 situations, examples, context \u2014 not echo the "
                       "data.\n"
                       "2. Use one illustrative example per distinct antecedent pattern. If the data shows the behavior in "
                       "only one context, one example is enough. If different antecedents appear, use one example for "
                       "each.\n"
                       "3. If the qualitative context shows situations where the behavior did NOT occur, note this briefly. "
                       "Non-occurrence helps narrow the functional hypothesis.\n"
                       "4. Describe observable behavior only. Do NOT attribute awareness, intent, choices, or internal states "
                       "to the student (e.g., never write 'chose to', 'decided', 'was aware', 'deliberately').\n"
                       "5. Slot text may start with a lowercase letter. Always place slots mid-sentence (after a comma, "
                       "semicolon, or connecting phrase), never at the start of a sentence.\n"
                       "6. Use descriptive (correlational) language only: 'was observed when', 'was associated with', 'was "
                       "followed by'. No causal language ('caused', 'triggered', 'led to', 'because').\n"
                       "7. Describe the observed consequence pattern but do NOT state a formal function conclusion \u2014 "
                       "that belongs in the hypothesis section.\n"
                       "8. Keep it to 4\u20137 sentences total (your prose + slots combined). Write for parents and teachers "
                       "\u2014 plain English, no jargon. Person-first language.\n"
                       "\n"
                       "GOOD EXAMPLE (notice: prose describes situations, slots provide the numbers, ~5 sentences total):\n"
                       "```json\n") +
           kSectionGood +
           "\n"
           "```\n"
           "\n"
           "BAD \u2014 restates slot data in surrounding prose, attributes internal states, states function conclusion:\n" +
           kSectionBad + "\n\n" + kSlotSchema;
}

// Fills every block at once and compares the whole text, which catches changes in the middle that
// the prefix and suffix checks would let through.
TEST_F(FbaNarrativePrompt, DescriptivePromptInFull)
{
    // The five history entries become three lines. S1 and S2 merge because their definitions are
    // equal once whitespace is trimmed and collapsed, and the label S2 is trimmed too. The two
    // "Refuses to start" entries also merge, but the blank label of the second adds no end to the
    // range, leaving "Jan 22". The last has a null definition and no label, so it prints "Not
    // provided" under "Session 5", its place among all five entries and not among the merged
    // lines.
    json digest = {
        {"behavior", "Work \"refusal\" <w>"},
        {"studentFirstName", "Sam"},
        {"definition", "not used once a history is given"},
        {"definitionHistory", json::array({{{"sessionRef", "S1"}, {"definition", "Pushes  work away"}},
                                           {{"sessionRef", " S2 "}, {"date", "Jan 15"}, {"definition", "\tPushes work away "}},
                                           {{"date", "Jan 22"}, {"definition", "Refuses to start"}},
                                           // A blank reference does not fall back to the date.
                                           {{"sessionRef", "  "}, {"date", "Jan 29"}, {"definition", "Refuses to start"}},
                                           {{"definition", nullptr}}})},
        {"eventCount", 14},
        {"sessionCount", 5},
        {"trend", "decreasing"},
        {"settings", {"Math", "Reading"}},
        {"convergence", {{"func", "escape"}, {"supportingSessions", 3}, {"totalSessions", 4}}},
        {"qualitativeContext",
         {{"sessionNotes", json::array({{{"date", "Jan 8"}, {"sessionRef", "S1"}, {"notes", {"Sub teacher", "Loud room"}}},
                                        {{"date", "Jan 15"}, {"notes", {"Calm"}}}})},
          {"illustrativeEvents", json::array({{{"date", "Jan 8"},
                                               {"sessionRef", "S1"},
                                               {"antecedentText", "Worksheet handed out"},
                                               {"behaviorDescription", "Pushed it away"},
                                               {"consequenceText", "Task reduced"}},
                                              {{"date", "Jan 15"}, {"behaviorDescription", ""}, {"consequenceText", "Praise"}}})}}},
    };
    auto [system, user] =
        messages("build_fba_descriptive_prompt", {{"input", {{"digest", digest}, {"priorContext", "Sam joined the class in April."}}}});
    EXPECT_EQ(system, "You are a school psychologist writing the Behavior-Analytic Observations section of an FBA report. "
                      "This section is a short qualitative narrative \u2014 no numbers, no percentages, no function labels. "
                      "You describe what was observed: the situations, the patterns, and illustrative examples. Respond "
                      "with ONLY valid JSON.");
    // The sessionRef wins over the date in both context blocks, so "Jan 8" shows up as "[S1]". The
    // second event has no antecedent and its A step disappears, while its empty behavior
    // description is replaced by "(target behavior)". The single definition field is ignored
    // because a history is present.
    EXPECT_EQ(user, "Prior document context (for tone consistency only, do NOT copy from this):\n"
                    "Sam joined the class in April.\n"
                    "STUDENT FIRST NAME: Sam\n"
                    "BEHAVIOR: Work \"refusal\" <w>\n"
                    "DEFINITION: Varies by session\n"
                    "Interpret each session's evidence only under the definition listed for that session. Do not apply one "
                    "session's definition to another session.\n"
                    "Definition history:\n"
                    "- S1 \u2013 S2: Pushes work away\n"
                    "- Jan 22: Refuses to start\n"
                    "- Session 5: Not provided\n"
                    "SESSIONS: 5 | EVENTS: 14 | TREND: decreasing | SETTINGS: Math, Reading\n"
                    "\n"
                    "CONVERGENCE: The escape pattern was observed in 3/4 sessions.\n"
                    "\n"
                    "SESSION CONTEXT (observer notes \u2014 use descriptive language only, cite the session date):\n"
                    "  [S1] Sub teacher; Loud room\n"
                    "  [Jan 15] Calm\n"
                    "\n"
                    "ILLUSTRATIVE ABC SEQUENCES (representative events with observer descriptions):\n"
                    "  [S1] \u2192 A: Worksheet handed out \u2192 B: Pushed it away \u2192 C: Task reduced\n"
                    "  [Jan 15] \u2192 B: (target behavior) \u2192 C: Praise\n"
                    "\n" +
                        descriptive_task());
}

// Whole-text check of the section prompt, with blank, empty and null values placed where a
// fallback may or may not apply.
TEST_F(FbaNarrativePrompt, SectionPromptInFull)
{
    // A name of two spaces is kept as it is, while an empty trend becomes "unknown". Settings
    // holding one empty string join to nothing and so read "unspecified", unlike the pair of empty
    // strings in the earlier test. The null topChain and the topConsequence with empty text are
    // both skipped.
    json digest = {
        {"behavior", "Work refusal"},
        {"studentFirstName", "  "},
        {"definition", "  Pushes  work away "},
        {"eventCount", 14},
        {"sessionCount", 4},
        {"trend", ""},
        {"settings", {""}},
        {"slots",
         {{"contradiction", {{"text", "two sessions pointed to attention"}, {"anchorId", "wr-contradiction-5"}}},
          {"convergence", {{"text", "this pattern held in 4 of 4 sessions"}, {"anchorId", "wr-convergence-4"}}},
          {"topConsequence", {{"text", ""}, {"anchorId", "wr-topConsequence-3"}}},
          {"topAntecedent", {{"text", "a task direction came first (64% of events)"}}},
          {"topChain", nullptr},
          {"function", {{"text", "escape from demands (10 of 14)"}, {"anchorId", "wr-function-0"}}}}},
        {"anchorIds", {"wr-function-0", "wr-topConsequence-3", "wr-convergence-4", "wr-contradiction-5"}},
        {"qualitativeContext", {{"illustrativeEvents", json::array({{{"sessionRef", ""}, {"date", "Jan 8"}, {"behaviorDescription", "Put head down"}}})}}},
    };
    // A null priorContext must act like an absent one: the expected text starts directly with the
    // student's name.
    auto [system, user] = messages("build_fba_section_prompt", {{"input", {{"digest", digest}, {"priorContext", nullptr}}}});
    EXPECT_EQ(system, "You are a school psychologist writing an FBA report for an IEP team. You receive evidence slots (data "
                      "claims) and qualitative context. Write a short descriptive paragraph that frames the slots in narrative "
                      "context. The slots will be rendered with citation formatting \u2014 your job is the narrative around "
                      "them, not the data itself. Respond with ONLY valid JSON.");
    // The slots come out as function, topAntecedent, convergence, contradiction, whatever order
    // the digest lists them in. A slot without an anchorId is still shown, under "[undefined]".
    // When there are illustrative events, two blank lines separate them from the ID list, not one.
    EXPECT_EQ(user, "STUDENT FIRST NAME:   \n"
                    "BEHAVIOR: Work refusal\n"
                    "DEFINITION:   Pushes  work away \n"
                    "SESSIONS: 4 | EVENTS: 14 | TREND: unknown | SETTINGS: unspecified\n"
                    "\n"
                    "EVIDENCE SLOTS (each has an ID in brackets \u2014 you must include each one exactly once):\n"
                    "[wr-function-0] escape from demands (10 of 14)\n"
                    "[undefined] a task direction came first (64% of events)\n"
                    "[wr-convergence-4] this pattern held in 4 of 4 sessions\n"
                    "[wr-contradiction-5] two sessions pointed to attention\n"
                    "\n"
                    "VALID SLOT IDs: [\"wr-function-0\", \"wr-topConsequence-3\", \"wr-convergence-4\", \"wr-contradiction-5\"]\n"
                    "\n"
                    "\n"
                    "ILLUSTRATIVE ABC SEQUENCES (representative events with observer descriptions):\n"
                    "  B: Put head down\n"
                    "\n" +
                        section_task());
}

// The line that follows `heading` in a prompt.
std::string line_after(const std::string& text, const std::string& heading)
{
    // Including the newline in the search means the heading has to run to the end of its line, so
    // a mention in the middle of a sentence does not match.
    const auto at = text.find(heading + "\n");
    // A missing heading gives an empty string, which the callers notice through a size check, a
    // failed comparison or a JSON parse error.
    if (at == std::string::npos) return {};
    const auto begin = at + heading.size() + 1;
    // On a last line without a newline, find returns npos and the length becomes huge; substr then
    // cuts it to what remains, so the line is still returned whole.
    return text.substr(begin, text.find('\n', begin) - begin);
}

// Reads the examples from the generated prompts and not from the constants above, so it tests what
// is really sent. It checks qualities that must survive a rewording.
TEST_F(FbaNarrativePrompt, WorkedExamplesShowWhatTheyTeach)
{
    json digest = {{"behavior", "x"}, {"eventCount", 1}, {"sessionCount", 1}, {"settings", json::array()}};
    const auto descriptive = messages("build_fba_descriptive_prompt", {{"input", {{"digest", digest}}}}).second;
    const auto good = line_after(descriptive, "GOOD EXAMPLE (~120 words, 3 short paragraphs):");
    // Two characters are the least that can hold an opening and a closing quote, and stopping here
    // keeps front() and back() from being called on an empty string.
    ASSERT_GE(good.size(), 2u);
    EXPECT_TRUE(good.front() == '"' && good.back() == '"') << good;
    std::size_t words = 0;
    // Counts a word at each non-space character that is first in the line or follows a space, so
    // repeated spaces do not inflate the total: "a  b" gives 2.
    for (std::size_t i = 0; i < good.size(); ++i) words += good[i] != ' ' && (i == 0 || good[i - 1] == ' ');
    // The heading promises about 120 words, and the test allows 20 either way.
    EXPECT_GE(words, 100u);
    EXPECT_LE(words, 140u);
    const auto bad = line_after(descriptive, "BAD \u2014 uses percentages, jargon, internal-state attribution:");
    EXPECT_TRUE(bad.starts_with("\"") && bad.ends_with("\"")) << bad;
    for (const char* piece : {"%", "escape-maintained", "aware", "chose"}) EXPECT_NE(bad.find(piece), std::string::npos) << piece;

    json section_digest = digest;
    section_digest["slots"] = json::object();
    section_digest["anchorIds"] = json::array();
    const auto section = messages("build_fba_section_prompt", {{"input", {{"digest", section_digest}}}}).second;
    // The nullptr entries become JSON null, which lets prose clauses and slot clauses go through
    // the same comparison in the loop.
    const std::vector<json> slots = {nullptr, "workrefusal-topAntecedent-2", nullptr, "workrefusal-topConsequence-3", nullptr,
                                     "workrefusal-convergence-4"};
    const auto good_line = line_after(section, "```json");
    // Plain auto copies the array out of the temporary returned by parse. A reference here would
    // dangle as soon as the statement ends.
    const auto clauses = json::parse(good_line)["clauses"];
    // Must stop on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(clauses.size(), slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clauses[i]["slotId"], slots[i]);
        const auto text = clauses[i]["text"].get<std::string>();
        // Prose leads into a slot with "; " and picks up after one with a space;
        // a slot's own text starts in lower case, to sit mid-sentence.
        if (i == 0 || i == 2) EXPECT_TRUE(text.ends_with("; ")) << text;
        // Clause 4 is checked only for its leading space, since it ends in "overall, " and not in
        // "; ".
        if (i == 2 || i == 4) EXPECT_TRUE(text.starts_with(" ")) << text;
        // std::islower is undefined for negative values other than EOF, and plain char may be
        // signed, hence the cast.
        if (!slots[i].is_null()) EXPECT_TRUE(std::islower(static_cast<unsigned char>(text[0]))) << text;
    }
    // The slot has to carry the percentage and the prose clauses around it a dated example, the
    // division of labour the section rules ask for.
    EXPECT_NE(clauses[1]["text"].get<std::string>().find('%'), std::string::npos);
    EXPECT_NE(clauses[2]["text"].get<std::string>().find("Jan"), std::string::npos);
    EXPECT_NE(clauses[4]["text"].get<std::string>().find("Jan"), std::string::npos);
    // Uses the example itself as the heading, so this proves that the closing fence comes directly
    // after the JSON line.
    EXPECT_EQ(line_after(section, good_line), "```");
    const auto bad_line = line_after(section, "BAD \u2014 restates slot data in surrounding prose, attributes internal "
                                              "states, states function conclusion:");
    const auto bad_clauses = json::parse(bad_line)["clauses"];
    ASSERT_EQ(bad_clauses.size(), 3u);
    EXPECT_EQ(bad_clauses[0]["slotId"], nullptr);
    EXPECT_EQ(bad_clauses[1]["slotId"], "workrefusal-function-0");
    EXPECT_EQ(bad_clauses[2]["slotId"], nullptr);
    // Holds the bad example to the same compact, one-line form as the good one.
    EXPECT_EQ(nlohmann::ordered_json::parse(bad_line).dump(), bad_line);
}

// The limit counts UTF-16 units while the strings are UTF-8 bytes, so the cases use characters for
// which the two counts differ.
TEST(PriorContextTail, KeepsWholeCharactersOfTheLast1500Units)
{
    // An ASCII letter is one byte and one unit, so 2000 letters are cut to exactly 1500.
    EXPECT_EQ(utf16_tail(std::string(2000, 'a'), 1500).size(), 1500u);
    // A character outside the BMP is two units: cut through it, the tail
    // starts after it instead of with half a character.
    const std::string smile = "\xf0\x9f\x98\x80";
    // The text has 2 + 1499 = 1501 units, so the cut falls inside the first character. It is
    // dropped whole and the result is one unit short of the limit.
    EXPECT_EQ(utf16_tail(smile + std::string(1499, 'b'), 1500), std::string(1499, 'b'));
    // Here 1498 + 2 is exactly 1500, so nothing is lost.
    EXPECT_EQ(utf16_tail(std::string(1498, 'b') + smile, 1500), std::string(1498, 'b') + smile);
    // Each of these letters is one unit but two bytes. Two units therefore keep four bytes, where
    // counting bytes would have kept a single letter.
    EXPECT_EQ(utf16_tail("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    PromptParts parts;
    // Text made only of whitespace adds no part, so no heading is left without content. Text with
    // something in it keeps its outer spaces, as the "  Earlier text. " case shows.
    format_prior_context(parts, std::string(" \t\n"));
    EXPECT_TRUE(parts.empty());
}

} // namespace
} // namespace corvane::prompts
