/*
 * Builds the system and user messages that ask for one portrait drawn from several observation
 * sessions. The number of findings steers both: it picks the length text added to the system
 * message, the word range in the user message and, with peer or evidence data, the example shown.
 * The user message runs from name and dates through the example, each session's findings, and the
 * tallies and evidence that hold text. Findings pass through remove_function_hypotheses first,
 * because the system message forbids assigning a behavioral function.
 */
#include "prompts/synthesis_prompt.h"

#include <algorithm>

#include <fmt/format.h>

#include "prompts/cross_session_prompt.h"
#include "prompts/extraction_prompt.h"
#include "base/unicode_text.h"

namespace corvane::prompts {
namespace {

// Opens the system message whatever the number of sessions. Its ban on naming a behavioral
// function goes with remove_function_hypotheses: relaxing one without the other would set the
// rules against the material. It gives no word count; the text appended after it does.
constexpr std::string_view kPortraitText =
    "You are a school psychologist writing the behavioral observation section of a psychoeducational evaluation "
    "report.\n\n"
    "YOUR JOB: Synthesize pre-extracted findings into flowing prose. The findings have already been distilled \u2014 "
    "connect the dots, identify themes, and write like a colleague who knows this student.\n\n"
    "CRITICAL RULES:\n"
    "- Integrate across sessions. NEVER organize by session or date.\n"
    "- Say each thing exactly once.\n"
    "- If data is thin, write shorter. Do not pad.\n"
    "- Write 2-4 flowing paragraphs. No section headings, no markdown, no bullets, no lists.\n"
    "- End where the content ends. Do not close with a recommendation for further observation or assessment.\n\n"
    "LANGUAGE RULES:\n"
    "- Write at a grade 10-12 reading level in clear, professional clinical prose.\n"
    "- When characterizing a general skill or ability level, use \"is not yet able to\" rather than \"cannot\" or \"is "
    "unable to.\"\n"
    "- When characterizing a general skill or ability level, use \"has not yet demonstrated\" rather than \"fails to.\"\n"
    "- Do not soften a single observed event into \"not yet\" language. Report what did or did not happen plainly (for "
    "example, \"did not return to the assigned seat after the second redirect\"). \"Not yet\" implies a trajectory a "
    "single observation cannot establish, and turns a neutral event into an ability claim.\n"
    "- Use \"the student\" or the student's name, not \"the subject\" or \"the client.\"\n"
    "- Do NOT use \"attention-seeking,\" \"manipulative,\" \"noncompliant,\" or \"defiant.\"\n"
    "- Do NOT use \"is a student who,\" \"behavioral profile,\" \"engagement profile,\" or similar trait/profile framing.\n"
    "- Do NOT stack a frequency adverb (\"typically,\" \"often,\" \"consistently,\" \"reliably\") on a sentence that "
    "already carries a count \u2014 the count carries the claim's full strength by itself.\n"
    "- Do NOT add \"approximately\" or \"roughly\" to numbers stated exactly in the data.\n"
    "- Only mention strengths directly described in the observation data. No generic strength language.\n"
    "- Do NOT comment on the data itself (\"the data suggest,\" \"data are limited\"). Write about the student.\n"
    "- Do NOT mention peer comparison unless peer data is present in the input.\n\n"
    "When you see <abc_chains>, describe the recurring antecedent-behavior-consequence patterns as events that happened "
    "(\"the task was removed\", \"an adult moved closer\"). Do NOT assign a behavioral function or state what a behavior "
    "achieves for the student \u2014 function analysis belongs to the FBA document.";

// Used below three sessions, zero included. It is appended directly to kPortraitText, so the blank
// line between them has to come from its own leading newlines.
constexpr std::string_view kSmallNumberText =
    "\n\nYou are synthesizing a small number of observation sessions. This is preliminary data.\n\n"
    "- Describe what was observed. Do NOT interpret why it occurred.\n"
    "- Do NOT hypothesize about behavioral function, sensory needs, or skill deficits.\n"
    "- If a behavior occurred once, describe it as a single occurrence. Do not generalize.\n"
    "- State what was observed and the conditions under which it occurred. Interpretation is the evaluator's role.\n\n"
    "STRICT LENGTH: 150-300 words.";

// Used for three or four sessions. Patterns are allowed, but something seen in one session of
// three stays a single finding, while two of three may be called emerging.
constexpr std::string_view kGroundingText =
    "\n\nGround any pattern claims by noting how many sessions support them. Be direct and professional.\n\n"
    "- Note emerging patterns only when supported by 2+ sessions.\n\n"
    "STRICT LENGTH: 200-400 words.";

// Used from five sessions up. It shares the 200-400 words of kGroundingText, which is why the user
// message needs two ranges for three tiers.
constexpr std::string_view kPatternText =
    "\n\nDescribe the cross-session patterns the data show. Be direct and professional.\n\n"
    "- State patterns and condition contrasts directly, with the counts that support them.\n\n"
    "STRICT LENGTH: 200-400 words.";

// The example portraits, one per size of case, each framed by its heading
// and the end line.
// 1,011 characters.
constexpr std::string_view kTwoSessions =
    "\n--- EXAMPLE of a 2-session portrait (do NOT copy this content, write about the actual student data "
    "below) ---\n\nOsric was observed during two sessions in his third-grade classroom, once during "
    "independent math seatwork and once during a teacher-led small-group reading activity. During math "
    "seatwork, he was off task in 45% of intervals, most often looking around the room or drawing on his "
    "worksheet. He returned to the task after each of three teacher redirects, though he was off task again "
    "soon after the third; he completed four of the twelve problems.\n\nDuring small-group reading, his "
    "off-task behavior dropped to 15% of intervals. He followed along in the text, answered two questions "
    "when called on, and stayed seated for the full activity. The difference between the two formats was the "
    "level of adult proximity and prompting: with the teacher at the table, he remained engaged without "
    "redirection, while working alone he drifted from the task and needed repeated prompts to return.\n--- "
    "END EXAMPLE ---";

// 1,244 characters.
constexpr std::string_view kTwoSessionsWithPeer =
    "\n--- EXAMPLE of a 2-session portrait (do NOT copy this content, write about the actual student data "
    "below) ---\n\nBram was observed during two sessions in his fourth-grade classroom, once during "
    "independent math seatwork and once during a teacher-led small-group reading activity. During math "
    "seatwork, he was off task in 55% of intervals, compared with 40% of intervals for the comparison peer "
    "observed in the same session. He left his seat four times, twice to sharpen his pencil and twice to "
    "speak with a classmate, and returned after a verbal redirect each time. He completed six of fifteen "
    "problems, and the teacher checked on him three times during the math period to restate the "
    "directions.\n\nDuring small-group reading, Bram was off task in 20% of intervals, compared with 25% for "
    "the comparison peer. He read aloud when his turn came and answered three of the four questions posed to "
    "him. Off-task behavior was higher than the peer's during independent work and slightly lower than the "
    "peer's with the teacher at the table, so the contrast between the two formats is greater for Bram than "
    "for his classmate. Calling out was recorded once in each session, the same number as for the peer, and "
    "neither format changed it.\n--- END EXAMPLE ---";

// 1,257 characters.
constexpr std::string_view kFourSessions =
    "\n--- EXAMPLE of a 4-session portrait (do NOT copy this content, write about the actual student data "
    "below) ---\n\nAcross four observations, Tiernan was observed during independent seatwork, whole-group "
    "instruction, and transitions. Calling out occurred in three of four sessions, with rates ranging from "
    "28% to 62% of intervals; the highest rate came during whole-group instruction, when questions were posed "
    "to the class and he answered before being called on. He stopped calling out for several minutes after "
    "each brief private reminder, and in the session with the lowest rate the teacher called on students by "
    "name rather than taking answers from the room.\n\nOut-of-seat behavior was recorded during transitions "
    "in all four sessions and was rare during seated work, where it appeared in only one session at 6% of "
    "intervals. During independent seatwork, Tiernan completed most assigned problems and asked for help by "
    "raising his hand twice. The pattern that held in all four sessions was a contrast between structured "
    "seated tasks, where he stayed in place, and unstructured movement between activities, where he left the "
    "group and needed an adult to walk him back to the line. In both formats he accepted adult help when it "
    "was offered.\n--- END EXAMPLE ---";

// 1,296 characters.
constexpr std::string_view kSixSessionsWithAbc =
    "\n--- EXAMPLE of a 6-session portrait with ABC data (do NOT copy this content, write about the actual "
    "student data below) ---\n\nAcross six observations in his self-contained classroom, Caspian was observed "
    "during morning work blocks, small-group instruction, and transitions, with ABC data collected on "
    "elopement and task refusal.\n\nElopement was recorded 31 times. It followed a transition announcement in "
    "24 of the 31 recorded instances (77%) and was followed by an adult retrieving him from the hallway in 27 "
    "instances (87%). It was not recorded during small-group instruction in any session, and on the two days "
    "when a visual schedule was reviewed before each transition, it was recorded three times.\n\nTask refusal "
    "was recorded 22 times. It followed the presentation of a written worksheet in 18 of the 22 recorded "
    "instances (82%), and the worksheet was removed or shortened in 15 instances (68%). When tasks were "
    "presented orally, he began his work within a minute in four of five recorded cases, and the one refusal "
    "in that format ended when the teacher offered to write his answers for him. What the two behaviors share "
    "is their timing: both clustered at the start of a new demand, and both became less frequent once he had "
    "begun the activity and an adult stayed close by.\n--- END EXAMPLE ---";

// 1,699 characters.
constexpr std::string_view kEightSessions =
    "\n--- EXAMPLE of an 8-session portrait (do NOT copy this content, write about the actual student data "
    "below) ---\n\nAcross eight observations in her general education classroom, resource room, and school "
    "cafeteria, Liesel showed off-task behavior in seven sessions, ranging from 18% to 72% of intervals with "
    "a mean of 44%. The highest rates occurred during whole-class lectures in the general education "
    "classroom, where she looked away from the teacher, talked with the students beside her, or put her head "
    "down on the desk.\n\nIn the resource room, where instruction was delivered to groups of three or four "
    "students, off-task behavior stayed between 18% and 25% of intervals across three sessions. She answered "
    "questions when called on, completed written work with occasional prompting, and asked the teacher for "
    "clarification twice. Verbal outbursts were recorded in two sessions, both in the cafeteria, after a peer "
    "took a seat she had been saving.\n\nThe conditions that differed between settings were group size, the "
    "amount of teacher talk, and the distance from the adult. In the general education classroom she sat at "
    "the back of a class of twenty-six students, and off-task behavior rose as lectures went on; in the "
    "resource room she sat beside the teacher and stayed on task for most intervals. In the one general "
    "education session with partner work instead of a lecture, off-task behavior fell to 21% of intervals, "
    "the lowest rate recorded in that setting, and she spoke only with her assigned partner. In the "
    "cafeteria, off-task behavior was not coded; the two outbursts there each ended within a minute when a "
    "lunchroom aide helped her find another seat at that same table.\n--- END EXAMPLE ---";

// Recognizes the line that ends a skipped section. The text before the first colon must be
// capitals A to Z and underscores: "KEY_EVENTS: two" passes, while "Escape: likely" and "KEY
// EVENTS:" fail and are dropped with the section.
bool is_label_core(std::string_view core)
{
    const std::size_t colon = core.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view label = core.substr(0, colon);
    while (label.ends_with('*')) label.remove_suffix(1);
    // all_of is true for an empty range, so without the emptiness test a line starting with a
    // colon would count as a label.
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// Strips indentation and leading Markdown marks, so "  ## **SETTING:** gym" is judged as
// "SETTING:** gym". The core serves for judging only; the untouched line is what gets copied. A
// hyphen stays, so the list item "- NOTE: x" is no label.
std::string_view line_core(std::string_view line)
{
    line = text::trim_start(line);
    while (!line.empty() && (line.front() == '*' || line.front() == '#' || line.front() == ' ')) line.remove_prefix(1);
    return line;
}

// Accepts either case, unlike is_label_core, so "Function_Hypotheses**: escape" opens the section.
// Only asterisks may stand between name and colon, which keeps a longer name such as
// FUNCTION_HYPOTHESES_NOTE from matching.
bool opens_function_section(std::string_view core)
{
    constexpr std::string_view label = "FUNCTION_HYPOTHESES";
    // Keeps core[i] in range in the loop below when the line is shorter than the label.
    if (core.size() < label.size()) return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = core[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != label[i]) return false;
    }
    std::string_view rest = core.substr(label.size());
    while (rest.starts_with('*')) rest.remove_prefix(1);
    return rest.starts_with(':');
}

// Shows the peer example only if some finding holds the exact text "Peer:", since the system
// message forbids peer comparison without peer data. The returned views point at constants and
// stay valid.
std::string_view example_portrait(const analysis::SynthesisInput& in)
{
    const std::size_t n = in.extracted_findings.size();
    if (n >= 5) return in.evidence_xml ? kSixSessionsWithAbc : kEightSessions;
    if (n >= 3) return kFourSessions;
    const bool peer = std::any_of(in.extracted_findings.begin(), in.extracted_findings.end(),
                                  [](const auto& f) { return f.text.find("Peer:") != std::string::npos; });
    return n >= 1 && peer ? kTwoSessionsWithPeer : kTwoSessions;
}

// The phrase brings its own leading space, so an empty result still leaves "2 observation
// sessions." well formed. 2025-03-04 and 2025-05-20 give " between March 4 and May 20, 2025"; two
// dates in different years each keep their year; one shared date gives " on March 4, 2025".
std::string date_span(const analysis::SynthesisInput& in)
{
    if (in.extracted_findings.empty()) return {};
    std::vector<std::string_view> dates;
    for (const auto& f : in.extracted_findings) dates.push_back(f.date);
    // Zero-padded year-month-day strings sort as text in date order, so the ends are found without
    // parsing. Only this list of views is sorted, not the findings.
    std::sort(dates.begin(), dates.end());
    const std::string_view first = dates.front(), last = dates.back();
    const std::string l1 = format_long_date(first), l2 = format_long_date(last);
    // format_long_date returns a date it can't read unchanged, so equality means failure, and the
    // whole phrase is dropped rather than mixing words with a raw string.
    if (l1 == first || l2 == last) return {};
    if (first == last) return fmt::format(" on {}", l1);
    // The text before the first hyphen is the year. When both agree, the first date is cut at its
    // comma: "March 4, 2025" becomes "March 4".
    if (first.substr(0, first.find('-')) == last.substr(0, last.find('-')))
        return fmt::format(" between {} and {}", std::string_view(l1).substr(0, l1.find(", ")), l2);
    return fmt::format(" between {} and {}", l1, l2);
}

} // namespace

// Drops everything from the label line up to the next label, blank lines included, or to the end
// of the text if no label follows. The lines "SETTING: gym", "FUNCTION_HYPOTHESES: escape", "-
// likely", "STRENGTHS: reads" come back as the first and last.
std::string remove_function_hypotheses(std::string_view text)
{
    std::string out;
    bool skipping = false, first = true;
    std::size_t at = 0;
    // Runs once even for empty text. After a final newline, at equals text.size() and substr gives
    // one last empty line, which keeps that newline in the output.
    while (true) {
        const std::size_t nl = text.find('\n', at);
        const std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        const std::string_view core = line_core(line);
        // This test has to come first. A label met while skipping falls through, either to open
        // the section again or to be kept and end the skipping.
        if (skipping && !is_label_core(core)) {
            // still inside the section
        } else if (opens_function_section(core)) {
            skipping = true;
        } else {
            // The newline goes before each kept line but the first, so a removed section leaves no
            // stray newline at either end of the text.
            if (!first) out += '\n';
            out += line;
            first = false;
            skipping = false;
        }
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return out;
}

// Sessions are numbered in the order given, while date_span sorts for itself, so session 1 need
// not be the earliest. With no findings the result is still a full prompt, naming 0 observation
// sessions.
PromptMessages compose_synthesis_prompt(const analysis::SynthesisInput& in)
{
    const std::size_t n = in.extracted_findings.size();
    // The range must agree with the length text in the system message: 2 sessions get 150-300
    // words in both, 3 get 200-400 in both.
    std::string u = fmt::format("Write a portrait for {} based on {} observation session{}{}. {} words.\n\nEXTRACTED FINDINGS:\n",
                                format_student_name(in.student_name, in.student_pronouns), n, n == 1 ? "" : "s",
                                date_span(in), n < 3 ? "150-300" : "200-400");
    // An unset flag counts as inactive, so the example goes in by default.
    if (!in.adapter_active.value_or(false)) {
        u += example_portrait(in);
        u += "\n\n";
    }
    std::size_t k = 0;
    for (const auto& f : in.extracted_findings) {
        // The short date has no year; the opening line supplies it when date_span succeeds.
        u += fmt::format("\n--- Session {} ({}, {}) ---\n", ++k, format_short_date(f.date), f.method);
        u += remove_function_hypotheses(f.text);
        u += '\n';
    }
    // Absent and empty are treated alike, so no stray blank lines are added.
    if (in.session_tallies && !in.session_tallies->empty()) u += fmt::format("\n{}\n", *in.session_tallies);
    if (in.evidence_xml && !in.evidence_xml->empty())
        u += fmt::format("\n--- Cross-Session Evidence Analysis ---\n{}\n", *in.evidence_xml);
    u += "\nWrite the portrait now. Synthesize by theme, not chronology. Omit sections with nothing to say.";
    std::string system(kPortraitText);
    // The cut points 3 and 5 are those of example_portrait. Moving them in one place alone would
    // pair an example with another tier's rules.
    system += n < 3 ? kSmallNumberText : n < 5 ? kGroundingText : kPatternText;
    system += kClosingRulesText;
    return system_and_user(std::move(system), std::move(u));
}

} // namespace corvane::prompts
