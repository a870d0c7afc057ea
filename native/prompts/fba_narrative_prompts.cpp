/*
 * Composes the system and user messages of two FBA narrative prompts, both of which ask for JSON
 * clauses. Each composer fills a PromptParts vector in reading order: prior context if there is
 * any, the digest header, its own evidence block, the qualitative context and last the task text,
 * then joins it with line feeds. The descriptive prompt offers no slots and wants each slotId to
 * be null; the section prompt lists evidence slots with their IDs and asks for prose around them.
 * Both tasks share one JSON schema, split at the slotId type.
 */
#include "prompts/fba_narrative_prompts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode_text.h"

namespace corvane::prompts {
namespace {

// Counted in UTF-16 code units, as utf16_tail does, not in bytes or characters; a character
// outside the Basic Multilingual Plane uses up two.
constexpr std::size_t kPriorContextUnits = 1500;

// The ban on numbers and function labels is repeated in descriptive_task, so a change to one needs
// the same change in the other.
constexpr std::string_view kDescriptiveSystem =
    "You are a school psychologist writing the Behavior-Analytic Observations section of an FBA report. This section is a "
    "short qualitative narrative \u2014 no numbers, no percentages, no function labels. You describe what was observed: "
    "the situations, the patterns, and illustrative examples. Respond with ONLY valid JSON.";

// Tells the model that the data arrives as slots and that it writes only the prose between them,
// the same division of work that section_task spells out.
constexpr std::string_view kSectionSystem =
    "You are a school psychologist writing an FBA report for an IEP team. You receive evidence slots (data claims) and "
    "qualitative context. Write a short descriptive paragraph that frames the slots in narrative context. The slots will "
    "be rendered with citation formatting \u2014 your job is the narrative around them, not the data itself. Respond with "
    "ONLY valid JSON.";

// Opening half of the JSON schema, cut just inside the slotId object. The task functions insert
// the slotId type between this and kSchemaTail, indented by twelve spaces, so that the three
// pieces join into one well-formed object.
constexpr std::string_view kSchemaHead = "{\n"
                                         "  \"type\": \"object\",\n"
                                         "  \"properties\": {\n"
                                         "    \"clauses\": {\n"
                                         "      \"type\": \"array\",\n"
                                         "      \"items\": {\n"
                                         "        \"type\": \"object\",\n"
                                         "        \"properties\": {\n"
                                         "          \"text\": {\n"
                                         "            \"type\": \"string\"\n"
                                         "          },\n"
                                         "          \"slotId\": {\n";
// Starts by closing the slotId object that kSchemaHead leaves open, so the inserted type must end
// with a line feed and without a trailing comma.
constexpr std::string_view kSchemaTail = "          }\n"
                                         "        },\n"
                                         "        \"required\": [\n"
                                         "          \"text\",\n"
                                         "          \"slotId\"\n"
                                         "        ]\n"
                                         "      }\n"
                                         "    }\n"
                                         "  },\n"
                                         "  \"required\": [\n"
                                         "    \"clauses\"\n"
                                         "  ]\n"
                                         "}";

// Returns rules, a good and a bad example, and the schema. It takes no input, so the name and
// dates in the examples are fixed wording and not values from the digest.
std::string descriptive_task()
{
    std::string t =
        "TASK: Write 4\u20137 sentences of descriptive analysis for this behavior. Describe what was observed across sessions "
        "in plain English. This section contains NO percentages, NO ratios, NO function labels \u2014 those belong in the "
        "hypothesis section.\n"
        "\n"
        "RULES:\n"
        "1. Use one illustrative example per distinct antecedent pattern. If the data shows the behavior in only one "
        "context, one example is enough.\n"
        "2. If the qualitative context shows situations where the behavior did NOT occur, note this briefly. "
        "Non-occurrence constrains the hypothesis.\n"
        "3. Describe observable behavior only. Do NOT attribute awareness, intent, choices, or internal states (never write "
        "'chose to', 'decided', 'was aware', 'deliberately').\n"
        "4. Use descriptive (correlational) language only: 'was observed when', 'was associated with', 'was followed by'. "
        "No causal language ('caused', 'triggered', 'because').\n"
        "5. Do NOT state a function conclusion \u2014 that belongs in the hypothesis section. Describe the consequence "
        "pattern instead.\n"
        "6. Cite session dates when referencing specific observations (e.g. 'during the Jan 8 observation').\n"
        "7. Write for parents and teachers \u2014 plain English, no jargon. Person-first language.\n"
        "\n"
        "GOOD EXAMPLE (~120 words, 3 short paragraphs):\n"
        "\"Across four observation sessions, work refusal was most often observed when a task direction was given during "
        "independent math work. The behavior typically began within a minute of the worksheet being handed out and was "
        "rarely seen during group discussion. During the Jan 8 observation, Sam arrived calm and settled, then refused to "
        "begin the worksheet once it was placed on the desk; after the teacher reduced the demand to one problem, Sam "
        "completed that single problem. Work refusal was usually followed by the task being set aside or the demand being "
        "reduced. During the Jan 15 observation, Sam spoke with the teacher one-on-one for four minutes and no refusal was "
        "observed, which narrows the association to written task demands rather than adult contact.\"\n"
        "\n"
        "BAD \u2014 uses percentages, jargon, internal-state attribution:\n"
        "\"Sam refused work 14 times across 4 sessions. The behavior is predominantly escape-maintained (79% of events). "
        "Sam was aware of the materials and chose to refuse.\"\n"
        "\n"
        "RESPONSE FORMAT \u2014 JSON only, no preamble:\n";
    // The text so far ends with a line feed, which puts the schema's opening brace on a line of
    // its own.
    t += kSchemaHead;
    // Null is the one type permitted, because this prompt lists no slots that a clause could point
    // to.
    t += "            \"type\": \"null\"\n";
    t += kSchemaTail;
    // Repeats the clause shape in short form, and must agree with the slotId type inserted above.
    t += "\n\nEach clause: {text: string, slotId: null}";
    return t;
}

// Asks for prose that surrounds the slots. The slots already carry the figures, so the rules
// forbid repeating them, and the good example shows slot clauses placed mid-sentence between prose
// clauses whose slotId is null.
std::string section_task()
{
    std::string t =
        "TASK: Write 4\u20136 sentences of descriptive analysis for this behavior. Your prose frames the evidence slots "
        "\u2014 describing the situations observed and what patterns emerged. Do NOT state a function conclusion (the "
        "hypothesis section handles that separately).\n"
        "\n"
        "CRITICAL RULES (ranked by importance):\n"
        "1. NEVER restate any number, percentage, or count that appears in a slot. The slots already contain these. Your "
        "prose must add NEW information \u2014 situations, examples, context \u2014 not echo the data.\n"
        "2. Use one illustrative example per distinct antecedent pattern. If the data shows the behavior in only one "
        "context, one example is enough. If different antecedents appear, use one example for each.\n"
        "3. If the qualitative context shows situations where the behavior did NOT occur, note this briefly. "
        "Non-occurrence helps narrow the functional hypothesis.\n"
        "4. Describe observable behavior only. Do NOT attribute awareness, intent, choices, or internal states to the "
        "student (e.g., never write 'chose to', 'decided', 'was aware', 'deliberately').\n"
        "5. Slot text may start with a lowercase letter. Always place slots mid-sentence (after a comma, semicolon, or "
        "connecting phrase), never at the start of a sentence.\n"
        "6. Use descriptive (correlational) language only: 'was observed when', 'was associated with', 'was followed by'. "
        "No causal language ('caused', 'triggered', 'led to', 'because').\n"
        "7. Describe the observed consequence pattern but do NOT state a formal function conclusion \u2014 that belongs in "
        "the hypothesis section.\n"
        "8. Keep it to 4\u20137 sentences total (your prose + slots combined). Write for parents and teachers \u2014 plain "
        "English, no jargon. Person-first language.\n"
        "\n"
        "GOOD EXAMPLE (notice: prose describes situations, slots provide the numbers, ~5 sentences total):\n"
        "```json\n"
        "{\"clauses\":[{\"text\":\"Work refusal was observed most often during independent math work; \",\"slotId\":null},"
        "{\"text\":\"the most common antecedent was a task direction (64% of events, 9 of 14)\",\"slotId\":\"workrefusal-topAntecedent-2\"},"
        "{\"text\":\" during those lessons. During the Jan 8 observation, for example, Sam pushed the worksheet away after "
        "the direction to begin, and the teacher then reduced the task; \",\"slotId\":null},"
        "{\"text\":\"the task was most often set aside or reduced afterward (71% of events, 10 of 14)\",\"slotId\":\"workrefusal-topConsequence-3\"},"
        "{\"text\":\" in those lessons. During the Jan 15 one-on-one reading time, no refusal was observed; overall, \","
        "\"slotId\":null},"
        "{\"text\":\"this pattern was consistent across 4 of 4 sessions\",\"slotId\":\"workrefusal-convergence-4\"}]}\n"
        "```\n"
        "\n"
        "BAD \u2014 restates slot data in surrounding prose, attributes internal states, states function conclusion:\n"
        "{\"clauses\":[{\"text\":\"Sam refused work 14 times, which shows the behavior is escape-maintained: \",\"slotId\":null},"
        "{\"text\":\"all 14 events ended in escape from the task\",\"slotId\":\"workrefusal-function-0\"},"
        "{\"text\":\". Sam was aware of the demand and chose to refuse, so the function is escape.\",\"slotId\":null}]}\n"
        "\n"
        "RESPONSE FORMAT \u2014 JSON only, no preamble:\n";
    t += kSchemaHead;
    // A clause either carries a slot and names its ID, or is connecting prose with null, hence two
    // types. The schema itself accepts any string; the limit to valid IDs comes from the closing
    // line and from the VALID SLOT IDs list in the prompt.
    t += "            \"type\": [\n"
         "              \"string\",\n"
         "              \"null\"\n"
         "            ]\n";
    t += kSchemaTail;
    t += "\n\nEach clause: {text: string, slotId: valid ID or null}";
    return t;
}

// Zero is a real count and prints as 0; a missing count prints as "undefined", so 3 sessions of an
// unknown total read "3/undefined".
std::string optional_count(const std::optional<std::int64_t>& count)
{
    return count ? std::to_string(*count) : std::string("undefined");
}

// Adds the context with a blank line before it. A context can exist and still hold nothing to
// print, so the formatted text is tested as well, and then no separator is added either.
void append_qualitative(PromptParts& parts, const std::optional<analysis::QualitativeContext>& context)
{
    if (!context) return;
    std::string text = format_qualitative_context(*context);
    if (text.empty()) return;
    parts.push_back("");
    parts.push_back(std::move(text));
}

} // namespace

// Walks backwards one whole character at a time and stops before the one that would exceed the
// limit, so the result can be a unit short: with 2 units, a text ending in an emoji and "b" gives
// just "b", since the emoji needs 2 more. The result is a view into the argument and must not
// outlive it.
std::string_view utf16_tail(std::string_view text, std::size_t units)
{
    std::size_t begin = text.size(), taken = 0;
    while (begin > 0) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte; the test on start
        // keeps the scan inside the text even if no lead byte is found.
        std::size_t start = begin - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // A lead byte from 0xF0 up begins a four-byte character, which UTF-16 stores as a
        // surrogate pair; shorter characters take one unit.
        const std::size_t width = static_cast<unsigned char>(text[start]) >= 0xF0 ? 2 : 1;
        if (taken + width > units) break;
        taken += width;
        begin = start;
    }
    // When the whole text fits, begin has reached 0 and the text comes back uncut; with a limit of
    // 0 the result is empty.
    return text.substr(begin);
}

void format_prior_context(PromptParts& parts, const std::optional<std::string>& prior_context)
{
    // Whitespace alone counts as no context. The trimmed copy serves this test only; the text
    // inserted below is cut from the untrimmed value.
    if (!prior_context || text::trim(*prior_context).empty()) return;
    // The end of the context is kept and its beginning dropped once it is longer than the limit.
    parts.push_back(fmt::format("Prior document context (for tone consistency only, do NOT copy from this):\n{}",
                                utf16_tail(*prior_context, kPriorContextUnits)));
}

// The number of lines added is not fixed: a definition that varies by session brings its whole
// history block between the behaviour and the counts, so callers should append after the header
// and not rely on positions.
void format_fba_digest_header(PromptParts& parts, const analysis::BehaviorSummary& d)
{
    // An empty name is treated like a missing one, and so is an empty trend further down, so
    // neither label is left without a value.
    parts.push_back(fmt::format("STUDENT FIRST NAME: {}",
                                d.student_first_name && !d.student_first_name->empty() ? *d.student_first_name : "the student"));
    parts.push_back(fmt::format("BEHAVIOR: {}", d.behavior));
    format_definition_history(parts, "DEFINITION", d.definition, d.definition_history);
    parts.push_back(fmt::format("SESSIONS: {} | EVENTS: {} | TREND: {} | SETTINGS: {}", d.session_count, d.event_count,
                                d.trend && !d.trend->empty() ? *d.trend : "unknown", join_settings(d.settings)));
}

// Builds up to two blocks, session notes and illustrative events, each left out when its list is
// absent or empty. With neither, the result is an empty string, which append_qualitative relies on
// to skip the section.
std::string format_qualitative_context(const analysis::QualitativeContext& c)
{
    PromptParts lines;
    if (c.session_notes && !c.session_notes->empty()) {
        lines.push_back("SESSION CONTEXT (observer notes \u2014 use descriptive language only, cite the session date):");
        for (const auto& group : *c.session_notes) {
            // Falls back to the date only when session_ref is absent, not when it is empty. The
            // notes of one group share a line, separated by semicolons.
            const std::string label = group.session_ref ? *group.session_ref : group.date ? *group.date : "undefined";
            lines.push_back(fmt::format("  [{}] {}", label, fmt::join(group.notes, "; ")));
        }
    }
    if (c.illustrative_events && !c.illustrative_events->empty()) {
        // Separates the two blocks. It is added without notes too, and the text then begins with a
        // line feed.
        lines.push_back("");
        lines.push_back("ILLUSTRATIVE ABC SEQUENCES (representative events with observer descriptions):");
        for (const auto& e : *c.illustrative_events) {
            std::vector<std::string> pieces;
            const auto& where = e.session_ref ? e.session_ref : e.date;
            if (where && !where->empty()) pieces.push_back(fmt::format("[{}]", *where));
            if (e.antecedent_text && !e.antecedent_text->empty()) pieces.push_back("A: " + *e.antecedent_text);
            // The behaviour step is present in every sequence, with a placeholder if there is no
            // description, while a missing place, antecedent or consequence is left out along with
            // its arrow. An event with only a consequence reads "B: (target behavior) → C: ...".
            pieces.push_back(e.behavior_description && !e.behavior_description->empty() ? "B: " + *e.behavior_description
                                                                                         : std::string("B: (target behavior)"));
            if (e.consequence_text && !e.consequence_text->empty()) pieces.push_back("C: " + *e.consequence_text);
            lines.push_back(fmt::format("  {}", fmt::join(pieces, " \u2192 ")));
        }
    }
    return join_parts(lines);
}

// Gives the evidence as plain lines without IDs, matching a task text that permits only null
// slotIds. The task comes last, after the data it refers to.
PromptMessages compose_fba_descriptive_prompt(const analysis::FbaDescriptivePromptInput& input)
{
    const auto& d = input.digest;
    PromptParts parts;
    format_prior_context(parts, input.prior_context);
    format_fba_digest_header(parts, d);
    if (d.convergence) {
        parts.push_back("");
        // Without a func the sentence still reads whole, for example "The primary pattern was
        // observed in 3/4 sessions."
        parts.push_back(fmt::format("CONVERGENCE: The {} pattern was observed in {}/{} sessions.",
                                    d.convergence->func && !d.convergence->func->empty() ? *d.convergence->func : "primary",
                                    optional_count(d.convergence->supporting_sessions), optional_count(d.convergence->total_sessions)));
    }
    append_qualitative(parts, d.qualitative_context);
    parts.push_back("");
    parts.push_back(descriptive_task());
    return system_and_user(std::string(kDescriptiveSystem), join_parts(parts));
}

// Puts the slots and the list of valid IDs ahead of the task, whose rules refer to both.
PromptMessages compose_fba_section_prompt(const analysis::FbaSectionPromptInput& input)
{
    const auto& d = input.digest;
    PromptParts parts;
    format_prior_context(parts, input.prior_context);
    format_fba_digest_header(parts, d);
    parts.push_back("");
    parts.push_back("EVIDENCE SLOTS (each has an ID in brackets \u2014 you must include each one exactly once):");
    // Slot lines are gathered separately and added as one part. If no slot is usable, that part is
    // empty and leaves a blank line under the heading.
    PromptParts slot_lines;
    // Holds pointers to the digest's members, so no slot is copied, and fixes the order in which
    // the slots are printed.
    for (const auto* slot : {&d.slots.function, &d.slots.top_chain, &d.slots.top_antecedent, &d.slots.top_consequence,
                             &d.slots.convergence, &d.slots.contradiction}) {
        // The order of these tests matters: the text is looked at only once the slot is known to
        // exist, and its content only once the text is.
        if (!*slot || !(*slot)->text || (*slot)->text->empty()) continue;
        slot_lines.push_back(fmt::format("[{}] {}", (*slot)->anchor_id ? *(*slot)->anchor_id : "undefined", *(*slot)->text));
    }
    parts.push_back(join_parts(slot_lines));
    parts.push_back("");
    std::string ids;
    // Quotes each ID and puts a comma before all but the first, giving ["a", "b"], or [] for an
    // empty list. The IDs come from the digest's anchor_ids and not from the slot lines above, so
    // the two agree only as far as the digest does.
    for (std::size_t i = 0; i < d.anchor_ids.size(); ++i) ids += fmt::format("{}\"{}\"", i ? ", " : "", d.anchor_ids[i]);
    parts.push_back(fmt::format("VALID SLOT IDs: [{}]", ids));
    append_qualitative(parts, d.qualitative_context);
    parts.push_back("");
    parts.push_back(section_task());
    return system_and_user(std::string(kSectionSystem), join_parts(parts));
}

} // namespace corvane::prompts
