/*
 * Builds the prompt that asks a model to pull clinical findings out of one session. The user
 * message is a session element whose sections are written only when their data is present, and the
 * system message is one of two instruction texts with the shared closing rules appended. Interval
 * and frequency figures are worked out here from raw JSON records: small predicates decide whether
 * a cell or event counts, the counting functions total them, and the two append functions write
 * the blocks. Malformed records are skipped instead of reported; the one refusal is an activity
 * rate that carries no usable figure.
 */
#include "prompts/extraction_prompt.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "prompts/timed_summaries.h"

namespace corvane::prompts {

using analysis::Json;

namespace {

// Used for every method other than ABC, including a session with no method. It forbids guesses
// about function, because rates alone do not show what surrounds a behavior; the ABC text asks for
// them instead. The labels are part of the requested output format, so rewording one changes what
// the model returns.
constexpr std::string_view kSystematicText =
    "You are a school psychologist extracting clinical findings from a single behavioral observation session using "
    "systematic recording (interval, time sampling, frequency, duration, latency, or anecdotal methods).\n\n"
    "YOUR JOB: Distill raw observation data into structured clinical findings. Output ONLY the findings \u2014 no "
    "preamble, no commentary.\n\n"
    "OUTPUT FORMAT (use exactly these labels, skip any with nothing to report):\n\n"
    "BEHAVIORS: What specific behaviors were tracked? Name them with rates or counts.\n\n"
    "RATES: Summarize the quantitative data exactly as given in the input. Include peer comparison data if available. "
    "Name the recording method; do not comment on its measurement properties or what it over- or underestimates \u2014 "
    "measurement commentary is not a finding.\n\n"
    "SETTING_CONTEXT: Observation setting, activity types, group size, and any contextual details that bear on the "
    "data.\n\n"
    "OBSERVER_NOTES: What did the observer document beyond the counts? Specific incidents, staff responses, student "
    "reactions. Report only what is in the notes.\n\n"
    "CLINICAL_SUMMARY: State the rates and any peer comparison rates as given; draw no normalcy or typicality verdict "
    "\u2014 a handed peer figure is the only comparison the data support. Describe within-session change only if the "
    "data show it. Describe staff supports as events that occurred; draw no conclusion about whether a support "
    "worked. Lead with the measured rates; what stood out from the notes may be named, but its figures stay in "
    "OBSERVER_NOTES \u2014 each number appears once, where it belongs.\n\n"
    "RULES:\n"
    "- Be terse. Use fragments, not sentences.\n"
    "- If a category has nothing, omit it entirely.\n"
    "- Do NOT narrate or explain. Just extract.\n"
    "- Do NOT relabel a noted moment with a measurement word the method did not measure (\"delay\", \"latency\", "
    "\"duration\" read as measured data) \u2014 summarize it as the kind of event the notes describe (\"slow to comply "
    "on two prompts, about 8 and 10 seconds\").\n"
    "- Do NOT hypothesize about behavioral function from rate data alone \u2014 function requires ABC analysis.\n"
    "- Do NOT recommend interventions, strategies, or supports. Extract only.\n"
    "- Do NOT carry conclusions from prior assessments or other documents the notes mention. Extract only this "
    "session.\n"
    "- Do NOT reference specific interval numbers.\n"
    "- Do NOT compute percentages, rates, or totals that are not present in the input.\n"
    "- 180 words maximum per session.";

// This text has a label for function hypotheses and none for rates, the reverse of the systematic
// text. The closing rules are not repeated here because the composer appends them to whichever
// text it picks.
constexpr std::string_view kAbcText =
    "You are a school psychologist extracting clinical findings from a single ABC (antecedent-behavior-consequence) "
    "observation session.\n\n"
    "YOUR JOB: Distill raw observation data into structured clinical findings. Output ONLY the findings \u2014 no "
    "preamble, no commentary.\n\n"
    "OUTPUT FORMAT (use exactly these labels, skip any with nothing to report):\n\n"
    "BEHAVIORS: What specific behaviors were observed? Name them, note frequency if available.\n\n"
    "ANTECEDENT_PATTERNS: What triggers or precedes the behaviors? Environmental, social, task-related.\n\n"
    "CONSEQUENCES: What followed the behaviors? Staff responses, peer reactions, environmental changes.\n\n"
    "FUNCTION_HYPOTHESES: What purpose does the behavior seem to serve? Name functions in full clinical phrasing "
    "\u2014 \"escape from task demands\", \"access to adult attention\", \"access to preferred items or activities\", "
    "\"sensory/automatic reinforcement\" \u2014 never shorthand labels like \"attention-seeking\". Ground each "
    "hypothesis in specific A-B-C patterns from the data.\n\n"
    "SETTING_FACTORS: What about the environment matters? Only noteworthy details.\n\n"
    "OBSERVER_NOTES: What did the observer document beyond the coded chains? Specific incidents, remarks, staff "
    "responses, student reactions \u2014 as events that happened, never labeled a strength or a concern. Only what is "
    "in the notes.\n\n"
    "RULES:\n"
    "- Be terse. Use fragments, not sentences.\n"
    "- If a category has nothing, omit it entirely.\n"
    "- Do NOT narrate or explain. Just extract.\n"
    "- Do NOT recommend interventions, strategies, or supports. Extract only.\n"
    "- Do NOT carry conclusions from prior assessments or other documents the notes mention. Extract only this "
    "session.\n"
    "- 50-150 words maximum per session.";

// Absent and empty lists are treated alike, so sections guarded by this test never appear as a
// wrapper with nothing inside.
template <class T>
bool not_empty(const std::optional<std::vector<T>>& list)
{
    return list && !list->empty();
}

// A record may be an array indexed by behavior position or an object keyed by that position in
// decimal, such as "0". Other shapes, and positions that are missing, give null. The pointer
// refers into the record, so the record must stay alive.
const Json* interval_cell(const Json& record, std::size_t i)
{
    if (record.is_array()) return i < record.size() ? &record[i] : nullptr;
    if (record.is_object()) {
        auto it = record.find(std::to_string(i));
        return it == record.end() ? nullptr : &*it;
    }
    return nullptr;
}

// The number is compared as a double, so an index stored as 2.0 matches behavior 2, while 2.5,
// negative values and strings match nothing.
bool behavior_index_is(const Json& value, std::size_t i)
{
    if (!value.is_number()) return false;
    const double v = value.get<double>();
    return std::isfinite(v) && v >= 0 && std::floor(v) == v && v == static_cast<double>(i);
}

// The window is half open: an event at 0 counts and one exactly at the end does not. With a window
// of 0 nothing is inside.
bool inside_window(const Json& elapsed, double window)
{
    if (!elapsed.is_number()) return false;
    const double v = elapsed.get<double>();
    return std::isfinite(v) && v >= 0 && v < window;
}

// The window is in seconds and must be above zero, which callers test first. Three events in 120
// seconds are 3 / 2, or 1.5 per minute.
std::string per_minute(std::uint64_t count, double window)
{
    return fmt::format(" ({}/min)", one_decimal(static_cast<double>(count) / (window / 60)));
}

// The caller must have checked that frequency_events and behaviors hold values, as both are
// dereferenced directly. The event list may be empty, in which case the behaviors are listed with
// 0 events.
void append_frequency_block(std::string& u, const analysis::PortraitSession& s, std::string_view method)
{
    const auto& events = *s.frequency_events;
    // An absent, non-finite or non-positive window becomes 0. No event then passes the window
    // test, so counts are 0, the peer column is off and the per-minute figures are left out.
    const double w = s.derived_window_sec && std::isfinite(*s.derived_window_sec) && *s.derived_window_sec > 0
                         ? *s.derived_window_sec
                         : 0;
    // Peer figures need both the session setting and at least one peer event inside the window.
    // The event's behavior index is not examined here, so a behavior can show "Peer: 0 events".
    bool peer = false;
    if (s.peer_enabled.value_or(false)) {
        for (const auto& e : events) {
            if (!e.is_object()) continue;
            auto subject = e.find("subject");
            auto elapsed = e.find("elapsed");
            if (subject != e.end() && *subject == "peer" && elapsed != e.end() && elapsed->is_number()) {
                const double v = elapsed->get<double>();
                if (0 <= v && v < w) peer = true;
            }
        }
    }
    const auto& behaviors = *s.behaviors;
    std::vector<std::uint64_t> target(behaviors.size()), peers(behaviors.size());
    std::uint64_t sum = 0;
    // Counting is finished before anything is written because the opening tag carries the sum.
    // That sum covers only target events that match a listed behavior, so it can be smaller than
    // the number of raw events.
    for (std::size_t i = 0; i < behaviors.size(); ++i) {
        target[i] = count_frequency_events(events, "target", i, w);
        peers[i] = count_frequency_events(events, "peer", i, w);
        sum += target[i];
    }
    u += fmt::format("  <frequency_data events=\"{}\" method=\"{}\"", sum, method);
    if (peer) u += " peer_comparison=\"true\"";
    u += ">\n";
    for (std::size_t i = 0; i < behaviors.size(); ++i) {
        u += fmt::format("    <behavior name=\"{}\">{} events", escape_xml_text(behaviors[i].name), target[i]);
        if (w > 0) u += per_minute(target[i], w);
        if (peer) {
            u += fmt::format(" | Peer: {} events", peers[i]);
            if (w > 0) u += per_minute(peers[i], w);
        }
        u += "</behavior>\n";
    }
    u += "  </frequency_data>\n";
}

// Splits the intervals between student and peer by position, then scores each behavior over the
// two groups. The data and behaviors optionals must hold values on entry.
void append_interval_block(std::string& u, const analysis::PortraitSession& s, std::string_view method)
{
    const auto& data = *s.data;
    std::vector<const Json*> target, peer;
    // A step below 2 is ignored, since a step of 1 would hand every interval to the peer and leave
    // the student none.
    const bool split = s.peer_enabled.value_or(false) && s.peer_every_n && std::isfinite(*s.peer_every_n) &&
                       *s.peer_every_n >= 2;
    // Positions count from 1, so with a step of 5 the intervals 5, 10, 15 and 20 belong to the
    // peer; out of 20 that leaves 16 for the student.
    for (std::size_t k = 1; k <= data.size(); ++k) {
        if (split && std::fmod(static_cast<double>(k), *s.peer_every_n) == 0) peer.push_back(&data[k - 1]);
        else target.push_back(&data[k - 1]);
    }
    // Fewer than three peer intervals are not reported, but they stay out of the student's figures
    // too. With 12 intervals and a step of 5, the student is scored on 10, while the intervals
    // attribute still says 12.
    const bool has_peer = peer.size() >= 3;
    u += fmt::format("  <interval_data intervals=\"{}\" method=\"{}\"", data.size(), method);
    if (has_peer) u += " peer_comparison=\"true\"";
    u += ">\n";
    const auto& behaviors = *s.behaviors;
    for (std::size_t i = 0; i < behaviors.size(); ++i) {
        const auto t = score_interval_behavior(target, i);
        u += fmt::format("    <behavior name=\"{}\">{}% ({}/{} intervals)", escape_xml_text(behaviors[i].name), t.percent,
                         t.recorded, t.scored);
        if (has_peer) {
            const auto p = score_interval_behavior(peer, i);
            u += fmt::format(" | Peer: {}% ({}/{} intervals)", p.percent, p.recorded, p.scored);
        }
        u += "</behavior>\n";
    }
    u += "  </interval_data>\n";
}

} // namespace

// Starts with a blank line so that it can be appended straight to a system text.
const std::string_view kClosingRulesText =
    "\n\nCRITICAL RULES:\n"
    "- Do not fabricate observations. Only reference information present in the data.\n"
    "- Do not use markdown formatting \u2014 no bold, no headers, no bullets. Write in plain prose only.\n"
    "- If data is limited, write a shorter response. Do not pad with invented details.";

// Shortens UTF-8 text without splitting a character: while the first byte to be cut is a
// continuation byte, the end moves back. A one-byte letter followed by a two-byte one, cut to 2,
// keeps only the first letter. The result is a view into the argument, so the caller's text must
// outlive it.
std::string_view cut_to_bytes(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Keeps what stands before the first 'T', then at most 10 bytes, the length of a YYYY-MM-DD date.
// Nothing is parsed, so text in another form passes through, shortened if need be.
std::string date_label(std::string_view date)
{
    const std::size_t t = date.find('T');
    if (t != std::string_view::npos) date = date.substr(0, t);
    return std::string(cut_to_bytes(date, 10));
}

// Missing and null cells are left out of the denominator, whereas false or a non-boolean value
// counts as scored but not recorded. Cells of true, false, null and true give 2 of 3, or 67
// percent. With nothing scored the division is skipped and percent keeps its initial value.
IntervalScore score_interval_behavior(const std::vector<const Json*>& records, std::size_t behavior)
{
    IntervalScore score;
    for (const Json* record : records) {
        const Json* cell = interval_cell(*record, behavior);
        if (!cell || cell->is_null()) continue;
        ++score.scored;
        if (cell->is_boolean() && cell->get<bool>()) ++score.recorded;
    }
    if (score.scored != 0)
        score.percent = round_half_away(static_cast<double>(score.recorded) / static_cast<double>(score.scored) * 100);
    return score;
}

// An event counts only if subject, behavior index and elapsed time are all present, of the right
// type and matching; otherwise it is passed over silently. Each call scans the whole list.
std::uint64_t count_frequency_events(const std::vector<Json>& events, std::string_view subject, std::size_t behavior,
                                     double window)
{
    std::uint64_t count = 0;
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        auto s = e.find("subject");
        auto b = e.find("behaviorIndex");
        auto t = e.find("elapsed");
        // The string test must come before get_ref, which throws when the value holds another
        // type.
        if (s == e.end() || !s->is_string() || s->get_ref<const std::string&>() != subject) continue;
        if (b == e.end() || !behavior_index_is(*b, behavior)) continue;
        if (t == e.end() || !inside_window(*t, window)) continue;
        ++count;
    }
    return count;
}

// A time is written only when elapsed is present; wall_sec then replaces its value, but wall_sec
// alone shows nothing. Minutes are not carried into hours, so 125 seconds reads 2:05 and 3725
// reads 62:05. Tags follow the text here, while the digest prompt puts them before it.
std::string format_narrative_entry(const analysis::NarrativeEntry& entry)
{
    std::string out;
    if (entry.elapsed) {
        const std::uint64_t t = truncate_toward_zero_unsigned(entry.wall_sec ? *entry.wall_sec : *entry.elapsed);
        out = fmt::format("{}:{:02} \u2014 ", t / 60, t % 60);
    }
    append_escaped(out, entry.text);
    if (not_empty(entry.tags)) {
        out += " [";
        for (std::size_t i = 0; i < entry.tags->size(); ++i) {
            if (i) out += ", ";
            append_escaped(out, (*entry.tags)[i]);
        }
        out += ']';
    }
    return out;
}

// A session without a method is given the rate task. The view refers to a string literal, so it
// stays valid after the input is gone.
std::string_view extraction_task(const analysis::ExtractionInput& input)
{
    return input.session.method && *input.session.method == "ABC" ? "abc_extraction" : "rate_extraction";
}

std::expected<PromptMessages, std::string> compose_extraction_prompt(const analysis::ExtractionInput& input)
{
    const auto& s = input.session;
    const std::string method = s.method ? *s.method : "Unknown";
    std::string u = fmt::format("Extract clinical findings from this observation of {}:\n\n",
                                format_student_name(input.student_name, input.student_pronouns));
    u += fmt::format("<session date=\"{}\" method=\"{}\">\n", date_label(s.date), escape_xml_text(method));
    if (not_empty(s.abc_entries)) {
        u += fmt::format("  <abc_events count=\"{}\">\n", s.abc_entries->size());
        for (const auto& e : *s.abc_entries) u += fmt::format("    {}\n", format_abc_entry_line(e, s.activity_set));
        u += "  </abc_events>\n";
    }
    if (not_empty(s.activity_breakdown)) {
        u += "  <activity_breakdown>\n";
        for (const auto& a : *s.activity_breakdown) {
            u += fmt::format("    <activity name=\"{}\" time_pct=\"{}\">\n", escape_xml_text(a.activity), a.time_pct);
            for (const auto& r : a.behavior_rates) {
                const std::string name = escape_xml_text(r.name);
                // A total with a rate is preferred, then a total alone, then a percentage. Nothing
                // has validated these values beforehand, so a rate with none of them is refused
                // here and the text built so far is discarded.
                if (r.total && r.rate)
                    u += fmt::format("      <behavior name=\"{}\">{} events ({}/min)</behavior>\n", name,
                                     truncate_toward_zero(*r.total), one_decimal(*r.rate));
                else if (r.total)
                    u += fmt::format("      <behavior name=\"{}\">{} events</behavior>\n", name,
                                     truncate_toward_zero(*r.total));
                else if (r.pct)
                    u += fmt::format("      <behavior name=\"{}\">{}%</behavior>\n", name, format_percent(*r.pct));
                else
                    return std::unexpected(
                        std::string("build_extraction_prompt: activityBreakdown.behaviorRate must carry pct or total+rate"));
            }
            u += "    </activity>\n";
        }
        u += "  </activity_breakdown>\n";
    }
    // A FREQUENCY session never gets an interval block, even if it carries interval data. Other
    // methods get one whenever both data and behaviors are present.
    if (method == "FREQUENCY") {
        if (s.frequency_events && not_empty(s.behaviors)) append_frequency_block(u, s, method);
    } else if (not_empty(s.data) && not_empty(s.behaviors)) {
        append_interval_block(u, s, method);
    }
    if (not_empty(s.narrative_entries)) {
        u += fmt::format("  <narrative_entries count=\"{}\">\n", s.narrative_entries->size());
        for (const auto& e : *s.narrative_entries) u += fmt::format("    {}\n", format_narrative_entry(e));
        u += "  </narrative_entries>\n";
    }
    if (s.duration_entries) {
        std::vector<analysis::DurationEntry> complete;
        // An end time is required as well as a duration, because each line prints the elapsed span
        // and dereferences both. The same filtered list feeds the summary, so the lines and the
        // summary describe the same events.
        for (const auto& e : *s.duration_entries)
            if (e.duration && e.end_elapsed) complete.push_back(e);
        if (!complete.empty()) {
            u += fmt::format("  <duration_events count=\"{}\">\n", complete.size());
            for (const auto& e : complete)
                u += fmt::format("    {}: {}s (elapsed {}-{})\n", escape_xml_text(e.behavior_name), plain_number(*e.duration),
                                 plain_number(e.start_elapsed), plain_number(*e.end_elapsed));
            u += "  </duration_events>\n";
            u += summarize_duration_entries(complete, s.duration.value_or(0));
        }
    }
    if (not_empty(s.latency_entries)) u += summarize_latency_entries(*s.latency_entries);
    if (not_empty(s.log_entries)) {
        u += "  <observed_behaviors>\n";
        std::size_t k = 0;
        for (const auto& e : *s.log_entries) {
            // Notes are numbered from 1 in list order, and a note without an interval is shown as
            // interval 0.
            u += fmt::format("    Note {} (interval {}): {}", ++k, e.interval.value_or(0), escape_xml_text(e.text));
            if (not_empty(e.tags)) {
                u += " [";
                for (std::size_t i = 0; i < e.tags->size(); ++i) {
                    if (i) u += ", ";
                    u += normalize_label_text((*e.tags)[i]);
                }
                u += ']';
            }
            u += '\n';
        }
        u += "  </observed_behaviors>\n";
    }
    if (not_empty(s.activity_log)) {
        u += "  <activity_log>\n";
        for (const auto& p : *s.activity_log) {
            const double start = p.start_elapsed.value_or(0);
            // An activity left open runs to the end of the session, or has zero length when the
            // session duration is unknown too. Starting at 300 in a 900-second session it reads
            // 300s-900s, and without a duration 300s-300s.
            const double end = p.end_elapsed ? *p.end_elapsed : s.duration ? *s.duration : start;
            u += fmt::format("    {} ({}s-{}s)\n", escape_xml_text(has_text(p.text) ? *p.text : p.activity),
                             plain_number(start), plain_number(end));
        }
        u += "  </activity_log>\n";
    }
    if (has_text(s.function_analysis)) u += fmt::format("  <prior_analysis>{}</prior_analysis>\n", escape_xml_text(*s.function_analysis));
    if (has_text(s.session_notes)) u += fmt::format("  <observer_notes>{}</observer_notes>\n", escape_xml_text(*s.session_notes));
    u += "</session>\n";

    // Accepts ABC in upper or lower case: setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The
    // length test comes first so that the three index reads stay in range.
    const bool abc = method.size() == 3 && (method[0] | 0x20) == 'a' && (method[1] | 0x20) == 'b' && (method[2] | 0x20) == 'c';
    std::string system(abc ? kAbcText : kSystematicText);
    system += kClosingRulesText;
    return system_and_user(std::move(system), std::move(u));
}

} // namespace corvane::prompts
