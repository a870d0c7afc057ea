/*
 * Composes the FBA hypothesis prompt in one of three modes: a single hypothesis, competing rivals,
 * or one statement per context. It first rejects input that the mode cannot work with, returning
 * an error text, then builds a data block of framing, pattern and function lines, and after it the
 * instructions, taken from the wordings passed in and filled with values. The checks must stay
 * first, because later code indexes the parallel arrays and dereferences the hypothesis tail and
 * rival payoffs without testing them again.
 */
#include "prompts/hypothesis_prompt.h"

#include <unicode/uchar.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "prompts/fba_blocks.h"
#include "base/unicode_text.h"

namespace corvane::prompts {
namespace {

enum class HypothesisMode { Single, Competing, ContextSplit };

// Any number outside 2 to 4, including 0 and 1, becomes "MULTIPLE".
std::string count_word(std::size_t n)
{
    switch (n) {
    case 2: return "TWO";
    case 3: return "THREE";
    case 4: return "FOUR";
    default: return "MULTIPLE";
    }
}

// Spells out the number of rivals plus three: two rivals give "five". From five rivals on it uses
// digits, so 5 gives "8".
std::string total_word(std::size_t rivals)
{
    static constexpr const char* words[] = {"three", "four", "five", "six", "seven"};
    return rivals < 5 ? words[rivals] : std::to_string(rivals + 3);
}

// Two proses with a count of 3 give "Also repeated: a; b (each recorded 3 times)"; the "each"
// tells the reader that the count belongs to every prose and is not their sum.
std::string format_repeat_line(const analysis::HypothesisMixedAlternative& alternative)
{
    std::string proses;
    for (std::size_t i = 0; i < alternative.proses.size(); ++i) {
        if (i) proses += "; ";
        proses += alternative.proses[i];
    }
    std::string wording = alternative.proses.size() >= 2 ? "each " : "";
    wording += alternative.count == 1 ? std::string("recorded once") : fmt::format("recorded {} times", alternative.count);
    return fmt::format("Also repeated: {} ({})", proses, wording);
}

// The heading gives the total and the number of rows separately, as the rows may be only part of
// the events. The block is left out only when there are no rows and no positive total.
void format_recorded_events(PromptParts& lines, const std::vector<analysis::HypothesisEventRow>& rows, std::int64_t total)
{
    if (total <= 0 && rows.empty()) return;
    lines.push_back(fmt::format("Recorded events ({} in this scope; {} with notes shown):", total, rows.size()));
    auto shown = [](const std::string& text) { return text.empty() ? std::string("(not recorded)") : text; };
    for (const auto& row : rows)
        lines.push_back(fmt::format("- Before: {} | Behavior: {} | After: {}", shown(row.before), shown(row.behavior), shown(row.after)));
}

// Fills the placeholders in list order, each step working on the result of the one before.
std::string fill(std::string text, std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    for (const auto& [placeholder, value] : values) text = fill_placeholder(text, placeholder, value);
    return text;
}

} // namespace

// Ignores case and strips commas and full stops from both ends, so "Off," matches. Only a whole
// word counts: "often" does not match "of".
bool is_phrase_preposition(std::string_view word)
{
    std::string lower = text::to_lower(word);
    std::string_view w = lower;
    while (!w.empty() && (w.front() == ',' || w.front() == '.')) w.remove_prefix(1);
    while (!w.empty() && (w.back() == ',' || w.back() == '.')) w.remove_suffix(1);
    for (std::string_view p : {"of", "on", "in", "at", "out", "off", "from", "to"})
        if (w == p) return true;
    return false;
}

// Turns a behaviour name into a phrase that fits inside a sentence. "Work refusal" becomes "work
// refusal"; "Out of seat" contains a preposition and becomes "out-of-seat behavior".
std::string hypothesis_behavior_phrase(std::string_view behavior)
{
    if (behavior.empty()) return {};
    const auto first = text::decode_at(behavior, 0);
    // A capital after the first character means the case is kept, as in "ABC drill"; without one,
    // only the first character is lowercased. The scan goes by code points, so accented capitals
    // count too.
    bool later_capital = false;
    for (std::size_t at = first.length; at < behavior.size();) {
        const auto cp = text::decode_at(behavior, at);
        if (u_hasBinaryProperty(static_cast<UChar32>(cp.value), UCHAR_UPPERCASE)) later_capital = true;
        at += cp.length;
    }
    std::string text = later_capital ? std::string(behavior)
                                     : text::to_lower(behavior.substr(0, first.length)) + std::string(behavior.substr(first.length));
    const auto words = text::split_white_space(text);
    bool hyphenate = false;
    if (words.size() >= 2) {
        hyphenate = std::any_of(words.begin(), words.end(), [](auto w) { return is_phrase_preposition(w); });
    } else if (words.size() == 1 && words[0].find('-') != std::string_view::npos) {
        // Tests a single hyphenated word part by part: "off-task" gives "off" and "task", and
        // "off" makes it "off-task behavior". The loop runs while at equals the size, so an empty
        // part after a final hyphen is still a valid substr.
        std::string_view w = words[0];
        for (std::size_t at = 0; at <= w.size();) {
            const std::size_t dash = std::min(w.find('-', at), w.size());
            if (is_phrase_preposition(w.substr(at, dash - at))) hyphenate = true;
            at = dash + 1;
        }
    }
    // Without a preposition the text keeps its own spacing, since the split words served only for
    // the test.
    if (!hyphenate) return text;
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) joined += '-';
        // Lowercases every word, even where the case was kept above, so "Out of Seat" also gives
        // "out-of-seat behavior".
        joined += text::to_lower(words[i]);
    }
    return joined + " behavior";
}

// Wordings are picked from texts by position, so its entries cannot be reordered without changing
// this function: 0 is the system message, 5 to 7 are the instructions of the three modes, and 9 to
// 11 are inserted after line labels.
std::expected<PromptMessages, std::string> compose_fba_hypothesis_prompt(const analysis::FbaHypothesisPromptInput& in,
                                                                         const HypothesisTexts& texts)
{
    // Any other value, or no mode at all, is handled as single.
    const HypothesisMode mode = in.mode == "competing" ? HypothesisMode::Competing : in.mode == "context_split" ? HypothesisMode::ContextSplit : HypothesisMode::Single;
    const std::size_t statements = in.statements.size();
    if (mode == HypothesisMode::ContextSplit) {
        // The loops below read all these arrays with the statement's index, so a shorter one would
        // be read past its end. Three statements need three entries in each.
        const std::size_t sizes[] = {in.statement_tails.size(),           in.statement_consistencies.size(),
                                     in.statement_antecedent_proses.size(), in.statement_consequences.size(),
                                     in.statement_event_rows.size(),        in.statement_event_totals.size(),
                                     in.statement_mixed_alternatives.size()};
        for (auto n : sizes)
            if (n != statements)
                return std::unexpected(fmt::format("context_split hypothesis: every per-statement array must have {} entries", statements));
    } else {
        // The tail is dereferenced unconditionally in the FUNCTION block for both of these modes.
        if (!has_text(in.hypothesis_tail))
            return std::unexpected(fmt::format("hypothesis mode {} requires a hypothesis_tail", quoted_text(in.mode.value_or("single"))));
        if (mode == HypothesisMode::Competing) {
            // The three rival arrays are read with one index and must match in length; no rivals
            // at all also passes.
            const std::size_t l = in.rival_labels.size();
            if (in.rival_ties.size() != l || in.rival_payoffs.size() != l)
                return std::unexpected(fmt::format(
                    "competing hypothesis: rival_payoffs ({}) and rival_ties ({}) must be parallel to rival_labels ({})",
                    in.rival_payoffs.size(), in.rival_ties.size(), l));
            for (const auto& payoff : in.rival_payoffs)
                if (!has_text(payoff)) return std::unexpected(std::string("competing hypothesis: every rival payoff must be present and non-empty"));
        }
    }
    // Outside context_split, this flag leaves out the consequence lines under PATTERN and adds
    // texts[1] to the instructions.
    const bool sensory = mode != HypothesisMode::ContextSplit && in.sensory_lane;
    const std::string beh = hypothesis_behavior_phrase(in.behavior);

    PromptParts lines;
    lines.push_back("--- FRAMING ---");
    // Trimmed as a view, without changing the input; blank pronouns drop the parentheses as well.
    std::string_view pronouns = in.student_pronouns ? std::string_view(*in.student_pronouns) : std::string_view();
    auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!pronouns.empty() && ascii_space(pronouns.front())) pronouns.remove_prefix(1);
    while (!pronouns.empty() && ascii_space(pronouns.back())) pronouns.remove_suffix(1);
    lines.push_back(pronouns.empty() ? fmt::format("Student: {}", in.first_name)
                                     : fmt::format("Student: {} ({})", in.first_name, pronouns));
    lines.push_back(fmt::format("Behavior: {}", in.behavior));
    format_definition_history(lines, "Definition", in.definition, in.definition_history);
    lines.push_back(fmt::format("Events: {} across {} sessions", in.event_count, in.session_count));
    // Unlike the digest header, one empty setting stays an empty value here.
    lines.push_back(fmt::format("Settings: {}", in.settings.empty() ? std::string("unspecified") : fmt::format("{}", fmt::join(in.settings, ", "))));
    if (mode != HypothesisMode::ContextSplit && has_text(in.condition_clause))
        lines.push_back(fmt::format("Condition clause{}: {}", texts[9], *in.condition_clause));
    lines.push_back("");
    lines.push_back("--- PATTERN ---");
    if (mode == HypothesisMode::ContextSplit) {
        for (std::size_t s = 0; s < statements; ++s) {
            // Numbered from 1, and the FUNCTION block uses the same numbers, which ties each
            // statement's evidence to its anchor.
            lines.push_back(fmt::format("Statement {}:", s + 1));
            if (has_text(in.statement_antecedent_proses[s]))
                lines.push_back(fmt::format("Typical antecedent (prose): {}", *in.statement_antecedent_proses[s]));
            if (has_text(in.statement_consequences[s]))
                lines.push_back(fmt::format("Consequence meaning (sparse fallback): {}", *in.statement_consequences[s]));
            if (has_text(in.statement_consistencies[s]))
                lines.push_back(fmt::format("Consequence consistency: {}", *in.statement_consistencies[s]));
            if (in.statement_mixed_alternatives[s]) lines.push_back(format_repeat_line(*in.statement_mixed_alternatives[s]));
            format_recorded_events(lines, in.statement_event_rows[s], in.statement_event_totals[s]);
        }
    } else {
        if (has_text(in.top_antecedent_prose)) lines.push_back(fmt::format("Typical antecedent (prose): {}", *in.top_antecedent_prose));
        // Only the summary lines about consequences are withheld here; the recorded events below
        // still show what came after the behaviour.
        if (!sensory) {
            if (has_text(in.top_consequence)) lines.push_back(fmt::format("Consequence meaning (sparse fallback): {}", *in.top_consequence));
            if (has_text(in.consistency)) lines.push_back(fmt::format("Consequence consistency: {}", *in.consistency));
            if (in.mixed_alternative) lines.push_back(format_repeat_line(*in.mixed_alternative));
        }
        format_recorded_events(lines, in.event_rows, in.event_total);
    }
    lines.push_back("");
    lines.push_back("--- FUNCTION ---");
    lines.push_back(fmt::format("Primary function: {}", in.primary_func));
    if (mode == HypothesisMode::ContextSplit) {
        for (std::size_t s = 0; s < statements; ++s) {
            lines.push_back(fmt::format("Statement {} anchor{}: {}", s + 1, texts[10], in.statements[s].anchor));
            if (has_text(in.statement_tails[s]))
                lines.push_back(fmt::format("Statement {} hypothesis tail{}: {}", s + 1, texts[10], *in.statement_tails[s]));
        }
    } else {
        lines.push_back(fmt::format("Hypothesis tail{}: {}", texts[10], *in.hypothesis_tail));
        if (mode == HypothesisMode::Competing) {
            // Strips the lead so that the rest fits into another sentence: "maintained by escape"
            // gives "escape". A tail that starts differently gives an empty string.
            constexpr std::string_view lead = "maintained by ";
            const std::string primary = in.hypothesis_tail->starts_with(lead) ? in.hypothesis_tail->substr(lead.size()) : std::string();
            for (std::size_t r = 0; r < in.rival_labels.size(); ++r) {
                lines.push_back(fmt::format("Rival payoff{}: {}", texts[11], *in.rival_payoffs[r]));
                // Only rivals marked as tied get this line, which sets their payoff beside the
                // primary one.
                if (in.rival_ties[r]) lines.push_back(fill(texts[8], {{"{payoff}", *in.rival_payoffs[r]}, {"{primary}", primary}}));
            }
        }
    }

    // The whole data block becomes the first part of the user message; the instructions follow,
    // set apart by blank lines.
    PromptParts user;
    user.push_back(join_parts(lines));
    user.push_back("");
    // Exactly one mode instruction goes in. Only the competing one takes a total, and only the
    // context_split one a statement count.
    if (mode == HypothesisMode::ContextSplit)
        user.push_back(fill(texts[5], {{"{count}", count_word(statements)}, {"{first}", in.first_name}, {"{beh}", beh}}));
    else if (mode == HypothesisMode::Competing)
        user.push_back(fill(texts[6], {{"{first}", in.first_name}, {"{beh}", beh}, {"{total}", total_word(in.rival_labels.size())}}));
    else user.push_back(fill(texts[7], {{"{first}", in.first_name}, {"{beh}", beh}}));
    user.push_back("");
    if (sensory) {
        user.push_back(texts[1]);
        user.push_back("");
    }
    // Single and competing modes share texts[3]; what competing mode needs beyond it follows as
    // texts[4].
    user.push_back(fill(texts[mode == HypothesisMode::ContextSplit ? 2 : 3], {{"{first}", in.first_name}, {"{beh}", beh}}));
    if (mode == HypothesisMode::Competing) {
        user.push_back("");
        user.push_back(texts[4]);
    }
    return system_and_user(texts[0], join_parts(user));
}

} // namespace corvane::prompts
