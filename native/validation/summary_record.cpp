/*
 * Collects what a drafted summary may truthfully repeat from an observation: comparable texts,
 * number texts, clock times, dates and the longest list length. Builder fills one SummaryRecord
 * step by step, starting from the known numbers and adding narrative, notes and activities; with a
 * configuration present it also adds figures from the composed prompt block and the entry lists.
 * Free text goes through text(), which feeds several of these sets at once, while computed figures
 * go through the add_ helpers, which also admit rounded forms. Clock times worked out from offsets
 * need the start of the observation and are left out without it.
 */
#include "validation/summary_record.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "prompts/activity_spans.h"
#include "prompts/narrative_observation.h"
#include "prompts/observation_block.h"
#include "prompts/wording.h"
#include "validation/prose_check.h"
#include "validation/written_numbers.h"

namespace corvane::validation {
namespace {

void add_number(NumberTexts& into, double v)
{
    // Infinite and NaN values have no figure a summary could quote, so they never enter the set.
    if (std::isfinite(v)) into.insert(number_text(v));
}

double to_places(double v, int decimals)
{
    // Scales up, rounds and scales back: 12.46 to one place goes over 124.6 and 125 to 12.5.
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// A figure with the roundings a summary may give it: as it is, cut or
// rounded to a whole number, and to one and two decimals.
void add_rounded(NumberTexts& into, double v)
{
    // For two thirds in per cent the set gains 66, 67, 66.7 and 66.67 beside the unrounded figure.
    if (!std::isfinite(v)) return;
    add_number(into, v);
    add_number(into, std::trunc(v));
    add_number(into, std::round(v));
    add_number(into, to_places(v, 1));
    add_number(into, to_places(v, 2));
}

// A length of time in seconds as a summary may word it: in seconds, in
// minutes and seconds ("1 minute 30 seconds"), or in minutes ("1.5 minutes").
void add_seconds(NumberTexts& into, double s)
{
    // A negative length is dropped, not turned positive.
    if (!std::isfinite(s) || s < 0) return;
    add_rounded(into, s);
    // Minutes and seconds are split from the rounded length, so 119.6 seconds gives 2 minutes with
    // no remainder. 90 seconds gives 90, then 1 and 30, then 1.5 with its roundings 1 and 2.
    const double whole = std::round(s);
    if (whole >= 60) {
        add_number(into, std::floor(whole / 60));
        if (std::fmod(whole, 60) != 0) add_number(into, std::fmod(whole, 60));
        add_rounded(into, s / 60);
    }
}

// A count out of a whole, and its share of the whole in per cent.
void add_count(NumberTexts& into, std::size_t k, std::size_t of)
{
    add_number(into, static_cast<double>(k));
    // 3 out of 12 adds 3 and 25. An empty whole has no share, and the test avoids a division by
    // zero.
    if (of > 0) add_rounded(into, 100.0 * static_cast<double>(k) / static_cast<double>(of));
}

// An entry's place on the clock: the wall offset if there is one, else the elapsed time. An entry
// without an elapsed time gives none, even if it has a wall offset.
template <class E>
std::optional<double> offset_of(const E& e)
{
    if (!e.elapsed) return std::nullopt;
    return e.wall_sec ? *e.wall_sec : *e.elapsed;
}

class Builder {
public:
    // Keeps a reference to the input, which must outlive the builder.
    Builder(const analysis::ValidateProseInput& in, std::optional<std::int64_t> start) : in_(in), start_(start) {}

    SummaryRecord build()
    {
        // Must come first: this assignment replaces the whole set, while the later steps only
        // insert into it.
        rec_.numbers = known_number_texts(in_.resolved_elapsed_sec, in_.narrative_stats, in_.session_notes, in_.observation_date);
        if (in_.observation_date) rec_.observed_on = read_long_date(*in_.observation_date);
        narrative();
        text(in_.session_notes.value_or(""), true);
        // The stated time is collected without rounding, unlike the times found in free text.
        collect_clock_stamps(in_.observation_time.value_or(""), false, rec_.clocks);
        activities();
        if (in_.config) figures();
        // Moves the record out, so build() is good for one call per builder.
        return std::move(rec_);
    }

private:
    // One of the record's own texts: its words, numbers, clock times and dates.
    void text(std::string_view t, bool clocks_rounded = true)
    {
        if (t.empty()) return;
        // Normalized in the same way as the quoted words in quotation_found, which looks them up
        // by plain substring search.
        rec_.texts.push_back(normalize_for_match(t));
        add_written_number_texts(t, rec_.numbers);
        collect_clock_stamps(t, clocks_rounded, rec_.clocks);
        for (const WordClock& c : find_word_clocks(t)) rec_.clocks.insert(c.clock);
        for (const DateReference& d : find_dates(t)) rec_.dates.push_back(d);
    }
    void texts(const std::optional<std::vector<std::string>>& list)
    {
        if (list)
            for (const std::string& t : *list) text(t);
    }

    void at_offset(std::optional<double> offset)
    {
        // The sum is taken in 128 bits and clamped, so an extreme offset cannot overflow the
        // 64-bit value. A start of 32400 and an offset of 300 give 32700, stored as "9:05". These
        // times go to entry_clocks, apart from the times written in the record.
        if (start_ && offset)
            rec_.entry_clocks.insert(format_clock_12h(static_cast<std::int64_t>(
                std::clamp<__int128>(__int128(truncated_seconds(*offset)) + *start_, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()))));
    }

    // Keeps the greatest length seen over the lists and interval counts passed in, not their sum.
    void positions(std::size_t n) { rec_.positions = std::max(rec_.positions, n); }

    void narrative()
    {
        if (!in_.narrative_entries) return;
        positions(in_.narrative_entries->size());
        for (const auto& e : *in_.narrative_entries) {
            text(e.text);
            // Tags here count as words only; numbers, times and dates inside them are not
            // collected.
            for (const std::string& tag : e.tags) rec_.texts.push_back(normalize_for_match(tag));
            if (e.elapsed) at_offset(e.wall_sec ? *e.wall_sec : *e.elapsed);
        }
    }

    void activities()
    {
        const auto spans = prompts::collect_activity_spans(in_.activity_log, in_.activity_set);
        positions(spans.size());
        for (const auto& span : spans) {
            rec_.texts.push_back(normalize_for_match(span.label));
            // The label's words are kept in either case, but its times and numbers are read only
            // when the start is known.
            if (!start_) continue;
            // The range is worded by the prompt's own formatter and then scanned, so the times
            // kept here are those it writes.
            collect_clock_stamps(prompts::format_time_range(*start_, span.wall_start, span.wall_end, true), false, rec_.clocks);
            collect_clock_stamps(span.label, true, rec_.clocks);
            add_written_number_texts(span.label, rec_.numbers);
        }
    }

    // The lines of the prompt's observation block: their clock times, and
    // their numbers apart from the clocks' digits and the list numbers.
    void harvest(std::string_view block)
    {
        std::size_t at = 0;
        while (at < block.size()) {
            std::size_t nl = block.find('\n', at);
            // The last line may lack a newline; it then runs to the end of the block.
            if (nl == std::string_view::npos) nl = block.size();
            std::string_view line = trim(block.substr(at, nl - at));
            at = nl + 1;
            std::size_t digits = 0;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            // Takes off a list number such as "3. " so that it is not admitted as a figure. The
            // space is required, so a line that opens with "3.5" keeps its number.
            if (digits > 0 && line.substr(digits).starts_with(". ")) line.remove_prefix(digits + 2);
            collect_clock_stamps(line, true, rec_.clocks);
            std::string masked(line);
            // Each clock time is overwritten with as many spaces as it has bytes. The offsets of
            // later matches stay valid, and "9:05" does not add 9 or 5 as numbers.
            for (const ClockMatch& m : find_clock_stamps(line)) masked.replace(m.start, m.end - m.start, m.end - m.start, ' ');
            add_written_number_texts(masked, rec_.numbers);
        }
    }

    void figures()
    {
        const analysis::PromptConfig& config = *in_.config;
        // The prompt input is rebuilt from the check's input so that the same composer can word
        // the figures and harvest() can read them back.
        analysis::SummaryPromptInput prompt{.config = config};
        prompt.stats = in_.stats;
        prompt.peer_stats = in_.peer_stats;
        prompt.log_entries = in_.log_entries;
        prompt.abc_entries = in_.abc_entries;
        prompt.activity_set = in_.activity_set;
        prompt.activity_log = in_.activity_log;
        prompt.data = in_.data;
        prompt.duration_entries = in_.duration_entries;
        prompt.latency_entries = in_.latency_entries;
        prompt.peer_enabled = in_.peer_enabled;
        prompt.peer_every_n = in_.peer_every_n;
        prompt.duration = in_.resolved_elapsed_sec;
        prompt.frame_duration_sec = in_.resolved_elapsed_sec;
        prompt.session_notes = in_.session_notes;
        if (in_.narrative_entries) {
            prompt.narrative_entries.emplace();
            for (const auto& e : *in_.narrative_entries)
                prompt.narrative_entries->push_back({e.text, e.elapsed, e.wall_sec, e.tags});
        }
        const std::string block = prompts::compose_observation_block(prompts::observation_context(prompt, false));
        harvest(block);
        // The reshaped narrative form is harvested in addition to the plain block, when there is
        // one.
        if (auto reshaped = prompts::compose_narrative_observation(block, prompt)) harvest(*reshaped);

        // The interval is in seconds and also gets its wording in minutes; the total below is
        // already in minutes and only gets roundings.
        if (config.interval_sec) add_seconds(rec_.numbers, *config.interval_sec);
        if (config.total_min) add_rounded(rec_.numbers, *config.total_min);
        if (config.total_intervals) {
            add_number(rec_.numbers, *config.total_intervals);
            positions(*config.total_intervals);
        }
        if (config.behaviors) {
            add_number(rec_.numbers, static_cast<double>(config.behaviors->size()));
            for (const auto& b : *config.behaviors) {
                text(b.name);
                if (b.definition) text(*b.definition);
            }
        }
        if (config.context) text(*config.context);
        if (in_.data) positions(in_.data->size());
        if (in_.peer_every_n) add_number(rec_.numbers, *in_.peer_every_n);
        statistics(in_.stats);
        statistics(in_.peer_stats);
        log_entries();
        abc_entries();
        durations();
        latencies();
    }

    void statistics(const std::optional<std::vector<analysis::BehaviorStat>>& stats)
    {
        if (!stats) return;
        double events = 0;
        for (const auto& s : *stats) {
            // A behaviour without a total adds nothing, so the sum covers the behaviours that have
            // one.
            events += s.total.value_or(0);
            if (s.pct) add_rounded(rec_.numbers, *s.pct);
            if (s.occurred) add_number(rec_.numbers, *s.occurred);
            if (s.scored) {
                add_number(rec_.numbers, *s.scored);
                positions(*s.scored);
            }
            // 7 of 10 scored intervals add 70 here and the remaining 3 below. Without scored
            // intervals there is no share to work out.
            if (s.occurred && s.scored && *s.scored > 0) {
                add_rounded(rec_.numbers, 100.0 * *s.occurred / *s.scored);
                // The intervals without the behaviour ("the remaining 3").
                if (*s.occurred <= *s.scored) add_number(rec_.numbers, *s.scored - *s.occurred);
            }
            if (s.total) add_number(rec_.numbers, *s.total);
            if (s.rate) add_rounded(rec_.numbers, *s.rate);
        }
        // The events of all behaviours together ("ten responses in all").
        if (events > 0) add_number(rec_.numbers, events);
    }

    void log_entries()
    {
        // An empty list counts as no list, so it does not add 0 as a figure.
        if (!in_.log_entries || in_.log_entries->empty()) return;
        add_number(rec_.numbers, static_cast<double>(in_.log_entries->size()));
        positions(in_.log_entries->size());
        for (const auto& e : *in_.log_entries) {
            text(e.text);
            texts(e.tags);
            at_offset(offset_of(e));
        }
    }

    void abc_entries()
    {
        if (!in_.abc_entries || in_.abc_entries->empty()) return;
        const auto& entries = *in_.abc_entries;
        const std::size_t n = entries.size();
        positions(n);
        // The whole against itself: adds the number of entries and 100 per cent.
        add_count(rec_.numbers, n, n);
        std::map<std::string, std::size_t> behaviors, antecedents, consequences;
        std::size_t several = 0, unnamed = 0;
        for (const auto& e : entries) {
            for (const std::string& b : e.behaviors) {
                ++behaviors[b];
                text(b);
            }
            // The comparison adds 1 or 0: entries naming two or more behaviours are counted here,
            // those naming none in the next line.
            several += e.behaviors.size() >= 2;
            unnamed += e.behaviors.empty();
            if (e.behavior_description) text(*e.behavior_description);
            // Runs the same steps for both sides of the entry, each with its own tag counts, so
            // antecedent and consequence tags are never added together.
            for (const auto& [side, counts] : {std::pair{&e.antecedent, &antecedents}, std::pair{&e.consequence, &consequences}}) {
                if (!*side) continue;
                if ((*side)->text) text(*(*side)->text);
                if ((*side)->tags)
                    for (const std::string& tag : *(*side)->tags) {
                        ++(*counts)[tag];
                        text(tag);
                    }
            }
            if (e.activity_text) text(*e.activity_text);
            // Either time is enough here, unlike offset_of, which needs the elapsed time.
            if (e.elapsed || e.wall_sec) at_offset(e.wall_sec ? e.wall_sec : e.elapsed);
        }
        // The number of different behaviours named, since the map holds each name once.
        add_number(rec_.numbers, static_cast<double>(behaviors.size()));
        for (const auto* counts : {&behaviors, &antecedents, &consequences})
            for (const auto& [name, k] : *counts) add_count(rec_.numbers, k, n);
        add_count(rec_.numbers, several, n);
        add_count(rec_.numbers, unnamed, n);
    }

    void durations()
    {
        if (!in_.duration_entries || in_.duration_entries->empty()) return;
        std::map<std::string, std::vector<double>> by_behavior;
        std::size_t open = 0, episodes = 0;
        double all = 0;
        for (const auto& e : *in_.duration_entries) {
            text(e.behavior_name);
            const double at = e.wall_sec ? *e.wall_sec : e.start_elapsed;
            at_offset(at);
            // An episode without a length is still open: it gives a start time and is counted
            // apart, but stays out of the totals and means.
            if (!e.duration) {
                ++open;
                continue;
            }
            // The end of the episode as a clock time, beside its start above.
            at_offset(at + *e.duration);
            by_behavior[e.behavior_name].push_back(*e.duration);
            ++episodes;
            all += *e.duration;
        }
        add_number(rec_.numbers, static_cast<double>(episodes));
        if (open > 0) add_number(rec_.numbers, static_cast<double>(open));
        add_seconds(rec_.numbers, all);
        positions(episodes);
        // An unknown session length becomes 0, which skips the shares of the session below.
        const double session = in_.resolved_elapsed_sec.value_or(0);
        for (const auto& [name, lengths] : by_behavior) {
            double sum = 0;
            for (double d : lengths) {
                add_seconds(rec_.numbers, d);
                sum += d;
            }
            add_number(rec_.numbers, static_cast<double>(lengths.size()));
            add_seconds(rec_.numbers, sum);
            // A name enters the map only together with a length, so the divisor is at least 1.
            // Lengths of 30 and 60 seconds give a mean of 45, and 15 per cent of a 600 second
            // session.
            add_seconds(rec_.numbers, sum / static_cast<double>(lengths.size()));
            if (session > 0) add_rounded(rec_.numbers, sum / session * 100);
        }
    }

    void latencies()
    {
        if (!in_.latency_entries || in_.latency_entries->empty()) return;
        // Tallies for one behaviour; trials can exceed none plus the number of latencies, as the
        // loop below shows.
        struct Trials {
            std::size_t trials = 0, none = 0;
            std::vector<double> latencies;
        };
        std::map<std::string, Trials> by_behavior;
        std::size_t none = 0, responses = 0;
        for (const auto& e : *in_.latency_entries) {
            Trials& t = by_behavior[e.behavior_name];
            ++t.trials;
            if (!e.behavior_name.empty()) text(e.behavior_name);
            // The no-response mark wins over a latency given with it. A trial with neither counts
            // as a trial only.
            if (e.no_response) {
                ++t.none;
                ++none;
            } else if (e.latency) {
                t.latencies.push_back(*e.latency);
                ++responses;
            }
        }
        const std::size_t trials = in_.latency_entries->size();
        positions(trials);
        add_count(rec_.numbers, trials, trials);
        add_count(rec_.numbers, none, trials);
        add_count(rec_.numbers, responses, trials);
        for (const auto& [name, t] : by_behavior) {
            // Two different wholes: the behaviour's trials are a share of the trials overall, its
            // missed ones a share of its own trials.
            add_count(rec_.numbers, t.trials, trials);
            add_count(rec_.numbers, t.none, t.trials);
            add_number(rec_.numbers, static_cast<double>(t.latencies.size()));
            double sum = 0;
            for (double l : t.latencies) {
                add_seconds(rec_.numbers, l);
                sum += l;
            }
            // A behaviour may have trials but no latency, and then has no mean. Latencies of 2, 4
            // and 6 seconds add 4.
            if (!t.latencies.empty()) add_seconds(rec_.numbers, sum / static_cast<double>(t.latencies.size()));
        }
    }

    const analysis::ValidateProseInput& in_;
    std::optional<std::int64_t> start_;
    SummaryRecord rec_;
};

} // namespace

// Without a start the record holds no entry clocks and no activity times; the remaining
// collections are still filled.
SummaryRecord summary_record(const analysis::ValidateProseInput& input, std::optional<std::int64_t> start)
{
    return Builder(input, start).build();
}

} // namespace corvane::validation
