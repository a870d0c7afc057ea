/*
 * Turns one session into the text block that the prompts carry: a context section, figures per
 * behavior, then entries and notes. compose_observation_block walks the sections in order and
 * appends to one string, with the method string picking the branch at each step. Latency, duration
 * and tag lines come from helpers that write nothing when they have no data. Names, notes and tags
 * pass through line_value, so a line break inside one cannot start a new line of the block.
 */
#include "prompts/observation_block.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "prompts/extraction_prompt.h"
#include "prompts/wording.h"

namespace corvane::prompts {
namespace {

// A value of one block line: escaped, its line breaks folded.
std::string line_value(std::string_view text) { return escape_xml_text(fold_line_breaks(text)); }

// Gives the words for the Method line. The match is exact and case-sensitive; an unlisted method
// comes back unchanged as a view into the caller's string, so that string must outlive the result.
std::string_view method_wording(std::string_view method)
{
    static constexpr std::pair<std::string_view, std::string_view> words[] = {
        {"PARTIAL_INTERVAL", "partial interval recording"}, {"WHOLE_INTERVAL", "whole interval recording"},
        {"MOMENTARY_TIME", "momentary time sampling"},       {"FREQUENCY", "frequency/event recording"},
        {"DURATION", "duration recording"},                  {"LATENCY", "latency recording"},
        {"ABC", "ABC narrative recording"},                  {"ANECDOTAL", "anecdotal recording"},
    };
    for (const auto& [name, wording] : words)
        if (name == method) return wording;
    return method;
}

// Decides whether the context section shows the interval length. A new interval method belongs
// here as well as in the wording table, or its interval length goes missing.
bool interval_method(std::string_view m)
{
    return m == "PARTIAL_INTERVAL" || m == "WHOLE_INTERVAL" || m == "MOMENTARY_TIME";
}

const char* events_word(std::uint32_t n) { return n == 1 ? "event" : "events"; }

// Writes the latency line for one behavior from entries matched by exact name, leaving out trials
// without a response or a recorded latency. Latencies of 4.6 and 7.9 seconds sum to 12.5, so the
// mean of 6.25 rounds to 6, while the range drops fractions and reads 4-7s.
void append_latency(std::string& out, const ObservationContext& c, const std::string& name)
{
    std::uint64_t n = 0;
    double sum = 0, low = 0, high = 0;
    for (const auto& e : c.latency_entries) {
        if (e.behavior_name != name || e.no_response || !e.latency) continue;
        const double v = *e.latency;
        // The first value seeds both bounds; otherwise the starting 0 would stay the minimum for
        // good.
        low = n == 0 ? v : std::min(low, v);
        high = n == 0 ? v : std::max(high, v);
        sum += v;
        ++n;
    }
    if (n == 0) return;
    std::string range;
    if (n != 1) range = fmt::format(", range {}-{}s", truncate_toward_zero(low), truncate_toward_zero(high));
    out += fmt::format("      Latency: {} opportunit{}, mean {}{}\n", n, n == 1 ? "y" : "ies",
                       format_seconds_span(round_half_up(sum / static_cast<double>(n))), range);
}

// Sums one behavior's timed episodes; entries without a duration do not count. The total is cut to
// whole seconds, but share and mean come from the uncut sum: 75.8 seconds in a 600-second session
// gives a total of 75s and a share of 12.63, rounded to 13%.
void append_duration(std::string& out, const ObservationContext& c, const std::string& name)
{
    std::uint64_t n = 0;
    double sum = 0, low = 0, high = 0;
    for (const auto& e : c.duration_entries) {
        if (e.behavior_name != name || !e.duration) continue;
        const double v = *e.duration;
        low = n == 0 ? v : std::min(low, v);
        high = n == 0 ? v : std::max(high, v);
        sum += v;
        ++n;
    }
    if (n == 0) return;
    const std::int64_t total = truncate_toward_zero(sum);
    std::string total_words;
    // Without a positive session length the share is left out, which also keeps the division below
    // from meeting a zero.
    if (c.session_seconds > 0) {
        const std::int64_t share = round_half_up(sum / c.session_seconds * 100);
        total_words = total > 59 ? fmt::format("{}s ({}; {}% of session)", total, format_minutes_seconds(total), share)
                                 : fmt::format("{}s ({}% of session)", total, share);
    } else {
        total_words = total > 59 ? fmt::format("{}s ({})", total, format_minutes_seconds(total)) : fmt::format("{}s", total);
    }
    out += fmt::format("      Duration: {} episode{}, total {}, mean {}, range {}-{}s\n", n, n == 1 ? "" : "s", total_words,
                       format_seconds_span(round_half_up(sum / static_cast<double>(n))), truncate_toward_zero(low),
                       truncate_toward_zero(high));
}

void append_duration_events(std::string& out, const ObservationContext& c)
{
    // Counted ahead because the opening tag carries the number; both loops skip entries without a
    // duration, so the count matches the lines that follow.
    std::size_t count = 0;
    for (const auto& e : c.duration_entries) count += e.duration.has_value();
    if (count == 0) return;
    out += fmt::format("  <duration_events count=\"{}\">\n", count);
    for (const auto& e : c.duration_entries) {
        if (!e.duration) continue;
        out += fmt::format("    {}: {} (elapsed {}-{})\n", line_value(e.behavior_name),
                           format_seconds_span(truncate_toward_zero(*e.duration)), plain_number(e.start_elapsed),
                           plain_number(e.end_elapsed.value_or(0)));
    }
    out += "  </duration_events>\n";
}

// Adds the tags in brackets, such as [a, b], to a line that is still open; the caller writes the
// line break afterwards.
void append_tags(std::string& out, const std::optional<std::vector<std::string>>& tags)
{
    if (!tags || tags->empty()) return;
    out += " [";
    for (std::size_t i = 0; i < tags->size(); ++i) {
        if (i) out += ", ";
        out += line_value((*tags)[i]);
    }
    out += ']';
}

} // namespace

std::string fold_line_breaks(std::string_view text)
{
    // Each break character becomes one space, so the length stays the same and a carriage return
    // plus line feed leaves two spaces.
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::replace(out.begin(), out.end(), '\r', ' ');
    return out;
}

std::string compose_observation_block(const ObservationContext& c)
{
    const auto& config = c.config;
    const std::string_view method = config.method;
    std::string out = "<observation>\n  <context>\n";
    out += fmt::format("    Student: {}\n",
                       format_student_name(fold_line_breaks(config.student_name),
                                           config.student_pronouns ? std::optional(fold_line_breaks(*config.student_pronouns))
                                                                   : std::nullopt));
    const bool date_line = has_text(config.date);
    // A time is shown only along with a date. When either is missing, the length in minutes is
    // printed instead, for every method but ABC.
    const bool time_line = date_line && has_text(config.time);
    if (date_line) out += fmt::format("    Date: {}\n", line_value(*config.date));
    if (time_line) out += fmt::format("    Time: {}\n", line_value(*config.time));
    out += fmt::format("    Method: {}\n", method_wording(method));
    const std::string total_min = plain_number(config.total_min.value_or(0));
    const std::string interval_sec = plain_number(config.interval_sec.value_or(0));
    if (interval_method(method)) {
        if (time_line) out += fmt::format("    Interval: {} sec\n", interval_sec);
        else out += fmt::format("    Duration: {} min | Interval: {} sec\n", total_min, interval_sec);
    } else if (method != "ABC" && !time_line) {
        out += fmt::format("    Duration: {} min\n", total_min);
    }
    if (has_text(config.context)) out += fmt::format("    Setting: {}\n", line_value(*config.context));
    out += "  </context>\n";

    if (method != "ANECDOTAL") {
        out += "  <behaviors>\n";
        if (config.behaviors) {
            for (std::size_t i = 0; i < config.behaviors->size(); ++i) {
                const auto& b = (*config.behaviors)[i];
                out += fmt::format("    <behavior name=\"{}\"", line_value(b.name));
                if (has_text(b.definition)) out += fmt::format(" definition=\"{}\"", line_value(*b.definition));
                out += ">\n";
                if (method == "LATENCY") {
                    append_latency(out, c, b.name);
                } else if (method == "DURATION") {
                    append_duration(out, c, b.name);
                } else if (c.stats && i < c.stats->size()) {
                    // Stats belong to behaviors by position, not by name: index i describes the
                    // i-th configured behavior. If the stats list is shorter, the later behaviors
                    // get no figures from it.
                    const auto& s = (*c.stats)[i];
                    const std::uint32_t total = s.total.value_or(0);
                    if (method == "FREQUENCY") {
                        if (s.rate)
                            out += fmt::format("      Rate: {} {}, {} per minute\n", total, events_word(total), one_decimal(*s.rate));
                        else out += fmt::format("      Rate: {} {}\n", total, events_word(total));
                    } else if (method != "ABC") {
                        out += fmt::format("      Interval occurrence: {}% ({}/{} scored intervals)\n",
                                           format_percent(s.pct.value_or(0)), s.occurred.value_or(0), s.scored.value_or(0));
                    }
                }
                if (c.peer_stats && i < c.peer_stats->size()) {
                    const auto& p = (*c.peer_stats)[i];
                    const std::uint32_t total = p.total.value_or(0);
                    if (method == "FREQUENCY") {
                        if (p.rate)
                            out += fmt::format("      Peer: {} {}, {} per minute\n", total, events_word(total), one_decimal(*p.rate));
                        else out += fmt::format("      Peer: {} {}\n", total, events_word(total));
                    } else if (method != "ABC" && !(p.scored && *p.scored == 0)) {
                        // A peer count of exactly 0 scored intervals hides this line; an absent
                        // count does not, and prints as 0.
                        out += fmt::format("      Peer: {}% ({}/{} intervals)\n", format_percent(p.pct.value_or(0)),
                                           p.occurred.value_or(0), p.scored.value_or(0));
                    }
                }
                out += "    </behavior>\n";
            }
        }
        out += "  </behaviors>\n";
        if (method == "ABC" && !c.abc_entries.empty()) {
            out += fmt::format("  <abc_entries count=\"{}\">\n", c.abc_entries.size());
            std::size_t k = 0;
            for (const auto& e : c.abc_entries) out += fmt::format("    {}. {}\n", ++k, format_abc_entry_line(e, c.activity_set));
            out += "  </abc_entries>\n";
        } else if (method == "LATENCY") {
            std::uint64_t none = 0;
            // Adds 1 for each entry flagged as no response, over all behaviors together;
            // append_latency leaves these out of its means.
            for (const auto& e : c.latency_entries) none += e.no_response;
            if (none > 0) out += fmt::format("  No response: {} opportunit{} (no latency recorded)\n", none, none == 1 ? "y" : "ies");
            append_duration_events(out, c);
        } else if (method == "DURATION") {
            append_duration_events(out, c);
        }
    } else if (!c.narrative_entries.empty()) {
        out += fmt::format("  <narrative_entries count=\"{}\">\n", c.narrative_entries.size());
        std::size_t k = 0;
        for (const auto& e : c.narrative_entries) {
            ++k;
            out += c.number_notes ? fmt::format("    {}. ", k) : std::string("    ");
            // Folding comes after formatting, so a break from any part of the entry is caught and
            // the entry stays on one line.
            out += fold_line_breaks(format_narrative_entry(e));
            out += '\n';
        }
        out += "  </narrative_entries>\n";
    }
    // Session notes are escaped but keep their line breaks, unlike the one-line records around
    // them.
    if (!c.session_notes.empty()) out += fmt::format("  <session_notes>{}</session_notes>\n", escape_xml_text(c.session_notes));
    if (!c.log_entries.empty()) {
        out += "  <observed_behaviors>\n";
        std::size_t k = 0;
        for (const auto& e : c.log_entries) {
            // The number is the entry's place in the list, counted from 1. Skipping an entry
            // before this step would shift the numbers that claims cite.
            ++k;
            const std::string text = line_value(e.text);
            if (c.number_notes) out += fmt::format("    Note {} (interval {}): {}", k, e.interval.value_or(0), text);
            else out += fmt::format("    - {}", text);
            append_tags(out, e.tags);
            out += '\n';
        }
        out += "  </observed_behaviors>\n";
    }
    out += "</observation>\n";
    return out;
}

} // namespace corvane::prompts
