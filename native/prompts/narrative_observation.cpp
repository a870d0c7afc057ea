/*
 * Rewrites the observation part of a summary prompt into labelled sections that carry guidance
 * wording and clock times. compose_narrative_observation cuts out the block between the wrapper
 * lines, and Reshape walks it line by line, handing each section to its own handler. The context
 * handler has to run first, because it works out the clock base that the note and entry handlers
 * use to print times and to place activities and episodes among the rows. Lines gather in an
 * Output, which remembers where typed text begins, so that a final check can look at the program's
 * own wording alone. Failures come back as error strings, and the result is unescaped only once
 * the sections have been parsed.
 */
#include "prompts/narrative_observation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "prompts/wording.h"
#include "base/clock_text.h"
#include "base/unicode_text.h"

namespace corvane::prompts {

// Declared in the named namespace rather than the anonymous one below, so that the call in
// Reshape::context() binds to a function with external linkage.
void append_activity_figures(std::vector<std::string>& out, const analysis::SummaryPromptInput& in,
                             const std::vector<ActivitySpan>& spans);

namespace {

// Treats a missing list and a present but empty one alike, so callers need not check the optional
// before the size.
template <class T>
bool empty_or_absent(const std::optional<std::vector<T>>& list)
{
    return !list || list->empty();
}

using text::trim_end;

// The words are views into the text passed in, so that text has to outlive them.
std::vector<std::string_view> words_of(std::string_view text) { return text::split_white_space(text); }

// Keeps the first word of the name plus a closing parenthesised part, if there is one. "Sam Reed
// (they/them)" gives "Sam (they/them)", and "Sam Reed" gives "Sam". Parentheses that don't end the
// string are not split off.
std::string first_name_text(std::string_view student)
{
    std::string_view name = student;
    std::string_view pronouns;
    const std::size_t open = student.rfind('(');
    if (open != std::string_view::npos && trim_end(student).ends_with(')')) {
        name = trim_end(student.substr(0, open));
        pronouns = trim_unicode(student.substr(open));
    }
    const auto words = words_of(name);
    std::string first(words.empty() ? name : words.front());
    if (!pronouns.empty()) first += " " + std::string(pronouns);
    return first;
}

// Copies the text between hits and goes on after each hit, so replaced text is not searched again.
// The search string must not be empty, or the scan would never advance; the callers here pass
// fixed, non-empty strings.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string::npos) break;
        out.append(text, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    out.append(text, at);
    return out;
}

std::optional<double> elapsed_of(const analysis::LogEntry& e) { return e.elapsed; }
std::optional<double> elapsed_of(const analysis::NarrativeEntry& e) { return e.elapsed; }
// An entry without an elapsed time has no clock, even if it carries a wall time. With both present
// the wall time wins, so the printed clock can differ from the elapsed value that orders the rows.
template <class E>
std::optional<double> clock_of(const E& e)
{
    if (!e.elapsed) return std::nullopt;
    return e.wall_sec ? *e.wall_sec : *e.elapsed;
}

// The field "at" is elapsed seconds and decides where the episode falls among the rows;
// clock_offset is the number of seconds added to the base when its time is printed. They differ
// when the entry has its own wall time.
struct SessionEvent {
    std::int64_t at = 0;
    std::int64_t clock_offset = 0;
    std::string text;
};

std::string clock_words(std::int64_t base, std::int64_t offset, bool hide_seconds)
{
    const auto clock = format_clock_time(base, offset, hide_seconds);
    return fmt::format("{} {}", clock.text, clock.meridiem);
}

// One output line, and where the user's own text begins in it (lines made
// only of the program's wording end at their length).
struct Line {
    std::string text;
    std::size_t user_from;
};

// The three ways of adding a line differ in the user_from they record: the full length for
// generated wording, 0 for a line that counts wholly as typed text, and the head's length for a
// mix. A line added with the wrong one is either checked for interval labels by mistake or escapes
// the check.
class Output {
public:
    void generated(std::string text)
    {
        const std::size_t n = text.size();
        lines_.push_back({std::move(text), n});
    }
    void user(std::string text) { lines_.push_back({std::move(text), 0}); }
    void user_after(std::string head, std::string_view text)
    {
        const std::size_t n = head.size();
        head += text;
        lines_.push_back({std::move(head), n});
    }
    const std::vector<Line>& lines() const { return lines_; }
    // Leading spaces are skipped before comparing, so callers give the prefix without the indent.
    // A line of nothing but spaces compares as empty.
    bool any_line_begins_with(std::string_view prefix) const
    {
        for (const auto& l : lines_)
            if (std::string_view(l.text).substr(l.text.find_first_not_of(' ') == std::string::npos ? l.text.size()
                                                                                                    : l.text.find_first_not_of(' '))
                    .starts_with(prefix))
                return true;
        return false;
    }

private:
    std::vector<Line> lines_;
};

// Activities that began at or before the event are passed over without a heading. Otherwise such a
// heading could appear below an event that came later than the activity's start.
void write_event_line(Output& out, const SessionEvent& event, const std::vector<ActivitySpan>& spans, std::size_t& span,
                      std::int64_t base, bool hide_seconds)
{
    while (span < spans.size() && spans[span].elapsed_start <= event.at) ++span;
    out.user_after(fmt::format("  -- Event at {}: ", clock_words(base, event.clock_offset, hide_seconds)), event.text);
}

// Merges three time-ordered streams: rows, activity spans and episodes. Text r belongs to record
// r, and both spans and events must be sorted by start, since each is walked with an index that
// only moves forward. A record without an elapsed time is written in place with no clock and moves
// neither index.
template <class E>
void interleave_timed_lines(Output& out, const std::vector<std::string>& texts, const std::vector<E>& records,
                            const std::vector<ActivitySpan>& spans, std::int64_t base, const std::vector<SessionEvent>& events,
                            bool hide_seconds)
{
    const std::size_t n = std::min(texts.size(), records.size());
    std::size_t span = 0, event = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const auto elapsed = elapsed_of(records[r]);
        if (elapsed) {
            // Episodes that start at or before the row go above it, and they go before the
            // activity heading, because writing one can move the span index.
            while (event < events.size() && static_cast<double>(events[event].at) <= *elapsed)
                write_event_line(out, events[event++], spans, span, base, hide_seconds);
            // Only the latest activity begun by this row's time gets a heading. With spans
            // starting at 0, 300 and 600 and a first row at 650, just the one at 600 is announced
            // and the index moves past all three. A later row at 700 then gets no repeat.
            std::optional<std::size_t> last;
            for (std::size_t s = span; s < spans.size() && static_cast<double>(spans[s].elapsed_start) <= *elapsed; ++s) last = s;
            if (last) {
                const auto& a = spans[*last];
                out.user(fmt::format("  -- Activity: {} {}", a.label, format_time_range(base, a.wall_start, a.wall_end, hide_seconds)));
                span = *last + 1;
            }
        }
        if (auto clock = clock_of(records[r]))
            out.user_after(fmt::format("  - [{}] ", clock_words(base, truncate_toward_zero(*clock), hide_seconds)), texts[r]);
        else out.user_after("  - ", texts[r]);
    }
    while (event < events.size()) write_event_line(out, events[event++], spans, span, base, hide_seconds);
}

// Entries without a duration are left out; a duration of zero still makes an event. Fractions of a
// second are dropped from start, wall time and length.
std::vector<SessionEvent> collect_session_events(const analysis::SummaryPromptInput& in)
{
    std::vector<SessionEvent> events;
    if (!in.duration_entries) return events;
    for (const auto& e : *in.duration_entries) {
        if (!e.duration) continue;
        const std::int64_t at = truncate_toward_zero(e.start_elapsed);
        events.push_back({at, e.wall_sec ? truncate_toward_zero(*e.wall_sec) : at,
                          fmt::format("{} episode, {}", e.behavior_name, format_seconds_span(truncate_toward_zero(*e.duration)))});
    }
    // Events with the same start are ordered by their text, so the output doesn't depend on the
    // order in which they were logged. The merge in interleave_timed_lines relies on this sort.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.at != b.at ? a.at < b.at : a.text < b.text; });
    return events;
}

// Takes off the leading minutes and seconds, because interleave_timed_lines puts a clock time in
// front of the same entry. Entries without a clock are skipped. A missing stamp is an error, as it
// means that text and record no longer match.
std::expected<void, std::string> strip_entry_stamps(std::vector<std::string>& lines,
                                                    const std::vector<analysis::NarrativeEntry>& entries)
{
    const std::size_t n = std::min(lines.size(), entries.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto clock = clock_of(entries[i]);
        if (!clock) continue;
        const std::uint64_t s = truncate_toward_zero_unsigned(*clock);
        // Minutes are not carried into hours: 125 seconds gives "2:05" and 3725 gives "62:05",
        // each followed by a space and the dash. The stamp must match the text exactly, so this
        // format has to stay in step with the one that wrote the entries.
        const std::string stamp = fmt::format("{}:{:02} \u2014", s / 60, s % 60);
        if (!lines[i].starts_with(stamp))
            // The entry is named by its position: its text is the student's and stays out of logs.
            return std::unexpected(fmt::format("r17: timed entry lost its stamp: entry {}", i + 1));
        std::size_t cut = stamp.size();
        if (cut < lines[i].size() && lines[i][cut] == ' ') ++cut;
        lines[i].erase(0, cut);
    }
    return {};
}

constexpr std::string_view kMultiBehaviorGuidance =
    "  An entry that names more than one behavior records them as happening together, with one antecedent and one "
    "consequence. Separate entries are separate incidents, even at the same time.";
constexpr std::string_view kNotesGuidance =
    "  The observer's shorthand, written during the session. \"I\" in a note is the observer, not the teacher or other "
    "staff. Remarks about what the observer is watching for are notes to self.";
constexpr std::string_view kEventsSentence = " Lines that begin \"-- Event at\" are the recorded episodes and their lengths, not notes.";
constexpr std::string_view kEntriesGuidance =
    "  The observer's shorthand, written during the session. \"I\" in an entry is the observer, not the teacher or "
    "other staff. Remarks about what the observer is watching for are notes to self.";

// A single-use parser. It holds views into the block and a reference to the input, so both must
// outlive it, and run() moves the output away when it finishes.
class Reshape {
public:
    Reshape(const analysis::SummaryPromptInput& in, std::string_view block) : in_(in)
    {
        std::size_t at = 0;
        // A block that ends in a newline yields one last empty line, which run() skips.
        while (at <= block.size()) {
            const std::size_t nl = block.find('\n', at);
            if (nl == std::string_view::npos) {
                lines_.push_back(block.substr(at));
                break;
            }
            lines_.push_back(block.substr(at, nl - at));
            at = nl + 1;
        }
        anecdotal_ = in.config.method == "ANECDOTAL";
        // Sparse input leaves the spans empty, which also removes the timeline and the activity
        // headings.
        if (!summary_input_is_sparse(in)) spans_ = collect_activity_spans(in.activity_log, in.activity_set);
        // When set, observed() places the episodes among the notes and listed() drops the separate
        // duration section, so that they are not given twice. Both read this one flag and have to
        // agree. It needs spans, and context() fails if there are spans but no clock base, so the
        // notes can be timed whenever context() has succeeded.
        episodes_in_notes_ = in.config.method == "DURATION" && !empty_or_absent(in.log_entries) && !spans_.empty();
    }

    std::expected<Output, std::string> run()
    {
        while (cursor_ < lines_.size()) {
            const std::string_view raw = lines_[cursor_];
            const std::string_view t = trim_unicode(raw);
            // Advanced before dispatch, so each handler starts on the line after its opening tag,
            // and the error below can use the cursor as a line number counted from 1.
            ++cursor_;
            std::expected<void, std::string> done;
            if (t.empty()) continue;
            if (t == "<context>") done = context();
            else if (t == "<behaviors>") done = behaviors();
            else if (t.starts_with("<abc_entries")) done = abc();
            else if (t.starts_with("<session_notes>")) done = session_notes(t);
            else if (t == "<observed_behaviors>") done = observed();
            else if (t.starts_with("<duration_events")) done = listed("</duration_events>", false);
            else if (t.starts_with("<narrative_entries")) done = listed("</narrative_entries>", true);
            else return std::unexpected(fmt::format("unrecognized observation line: line {} of the block", cursor_));
            if (!done) return std::unexpected(done.error());
        }
        return std::move(out_);
    }

private:
    // The trimmed lines up to `close`, the cursor left after it.
    std::expected<std::vector<std::string_view>, std::string> section(std::string_view close)
    {
        // Blank lines inside a section are kept as empty views. Running out of lines before the
        // closing tag is an error, so a cut-off section is never passed on as complete.
        std::vector<std::string_view> inside;
        while (cursor_ < lines_.size()) {
            const std::string_view t = trim_unicode(lines_[cursor_++]);
            if (t == close) return inside;
            inside.push_back(t);
        }
        return std::unexpected(fmt::format("no {} close", close));
    }

    // Splits the student line from the rest, which becomes the frame, and sets the clock base for
    // the later sections. A block without a student line is refused.
    std::expected<void, std::string> context()
    {
        auto inside = section("</context>");
        if (!inside) return std::unexpected(inside.error());
        std::optional<std::string> first;
        std::vector<std::string> frame;
        for (auto t : *inside) {
            if (t.starts_with("Student: ")) first = first_name_text(t.substr(9));
            else frame.push_back(replace_all(std::string(t), "frequency/event recording", "frequency recording"));
        }
        if (!first) return std::unexpected(std::string("no Student line in <context>"));
        // Read from the frame before any seconds are dropped below, so the base stays exact even
        // when an anecdotal session shows only hours and minutes.
        base_ = read_clock_base(frame, in_);
        out_.user_after("<student_first_name>", *first + "</student_first_name>");
        out_.generated("");
        out_.generated("<observation_frame>");
        for (const auto& f : frame) {
            if (anecdotal_ && f.starts_with("Time: ")) out_.user("  " + drop_clock_seconds(f));
            else out_.user("  " + f);
        }
        out_.generated("</observation_frame>");
        out_.generated("");
        if (!spans_.empty()) {
            if (!base_) return std::unexpected(std::string("no parsable Time line for activity clocks"));
            out_.generated("<activity_timeline>");
            out_.generated("  Reference for locating events in time, not an outline for the summary.");
            for (const auto& s : spans_)
                out_.user(fmt::format("  - {} {}", s.label, format_time_range(*base_, s.wall_start, s.wall_end, anecdotal_)));
            out_.generated("</activity_timeline>");
            out_.generated("");
        }
        if (is_figure_led(in_, spans_)) {
            std::vector<std::string> figures;
            append_activity_figures(figures, in_, spans_);
            // The figures name the activities and behaviours as typed.
            for (auto& f : figures) out_.user(std::move(f));
        }
        return {};
    }

    // Flattens each behavior element into a line with its name, followed by its detail lines,
    // indented further. Detail lines are recorded as generated wording, so the final interval
    // label check covers them in full.
    std::expected<void, std::string> behaviors()
    {
        auto inside = section("</behaviors>");
        if (!inside) return std::unexpected(inside.error());
        out_.generated("<behaviors>");
        for (auto t : *inside) {
            if (t.starts_with("<behavior name=\"") && t.ends_with(">")) {
                // The opening text up to and including the first quote is 16 characters long, so
                // the name starts at index 16 and runs to the next quote.
                const std::size_t close = t.find('"', 16);
                if (close != std::string_view::npos) {
                    out_.user_after("  ", t.substr(16, close - 16));
                    continue;
                }
            }
            if (t == "</behavior>") continue;
            std::string_view line = t;
            // Cuts the interval count but keeps the percent sign: "40% (8 of 20 intervals)"
            // becomes "40%". The last "% (" is used, so an earlier one in the line stays as it is.
            if ((t.ends_with("intervals)") || t.ends_with("interval)")) && t.find("% (") != std::string_view::npos)
                line = t.substr(0, t.rfind("% (") + 1);
            out_.generated(fmt::format("    {}", line));
        }
        // A "No response:" line directly after the closing tag is moved inside the section. The
        // cursor must step over it, since run() would reject it as an unrecognized line.
        if (cursor_ < lines_.size()) {
            const std::string_view next = trim_unicode(lines_[cursor_]);
            if (next.size() > 11 && next.starts_with("No response:")) {
                out_.generated(fmt::format("  {}", next));
                ++cursor_;
            }
        }
        out_.generated("</behaviors>");
        out_.generated("");
        return {};
    }

    std::expected<void, std::string> abc()
    {
        auto inside = section("</abc_entries>");
        if (!inside) return std::unexpected(inside.error());
        out_.generated("<abc_entries>");
        // The guidance on shared antecedents is added only if at least one entry really names two
        // or more behaviors.
        if (in_.abc_entries &&
            std::any_of(in_.abc_entries->begin(), in_.abc_entries->end(), [](const auto& e) { return e.behaviors.size() >= 2; }))
            out_.generated(std::string(kMultiBehaviorGuidance));
        for (auto t : *inside) out_.user_after("  ", t);
        out_.generated("</abc_entries>");
        out_.generated("");
        return {};
    }

    // Unlike the other sections, the text may share a line with the opening tag, the closing tag
    // or both, so the first line is passed in and each piece is tested for the closing tag at its
    // end. Empty pieces are dropped.
    std::expected<void, std::string> session_notes(std::string_view first)
    {
        constexpr std::string_view close = "</session_notes>";
        std::vector<std::string_view> kept;
        std::string_view piece = first.substr(std::string_view("<session_notes>").size());
        while (true) {
            if (piece.ends_with(close)) {
                piece.remove_suffix(close.size());
                if (!piece.empty()) kept.push_back(piece);
                break;
            }
            if (!piece.empty()) kept.push_back(piece);
            if (cursor_ >= lines_.size()) return std::unexpected(fmt::format("no {} close", close));
            piece = trim_unicode(lines_[cursor_++]);
        }
        out_.generated("<session_notes>");
        out_.generated(anecdotal_ ? "  The observer's untimed notes on the session, in no order: the setting, staff, and "
                                    "activities, how the student did across the session, and sometimes events also in the "
                                    "entries. \"I\" in these notes is the observer."
                                  : "  The observer's untimed notes on the session, in no order: the setting, staff, and "
                                    "activities, how the student did across the session, and sometimes events also in the "
                                    "observed notes. \"I\" in these notes is the observer.");
        for (auto k : kept) out_.user_after("  ", k);
        out_.generated("</session_notes>");
        out_.generated("");
        return {};
    }

    // Accepts a bare dash, a dash with text, or a "Note" line whose text follows the first "): ".
    // Anything else is an error, a blank line included, and the message gives the note's number
    // rather than its text.
    std::expected<void, std::string> observed()
    {
        auto inside = section("</observed_behaviors>");
        if (!inside) return std::unexpected(inside.error());
        std::vector<std::string> notes;
        std::size_t k = 0;
        for (auto t : *inside) {
            ++k;
            std::string_view text;
            // An empty note still takes a place in the list, because notes are matched to log
            // entries by position and their counts are compared.
            if (t == "-") text = {};
            else if (t.starts_with("- ")) text = trim_unicode(t.substr(2));
            else if (t.starts_with("Note ") && t.find("): ") != std::string_view::npos) text = trim_unicode(t.substr(t.find("): ") + 3));
            else return std::unexpected(fmt::format("unrecognized observed line: note {}", k));
            notes.push_back(strip_trailing_tags(text));
        }
        Output rows;
        if (!base_) {
            for (const auto& n : notes) rows.user_after("  - ", n);
        } else {
            const std::size_t logged = in_.log_entries ? in_.log_entries->size() : 0;
            // The merge would silently stop at the shorter list, so a difference in count is
            // refused here before a note can be lost or given another entry's time.
            if (logged != notes.size()) return std::unexpected(std::string("logEntries/observed notes mismatch"));
            static const std::vector<analysis::LogEntry> none;
            interleave_timed_lines(rows, notes, in_.log_entries ? *in_.log_entries : none, spans_, *base_,
                                   episodes_in_notes_ ? collect_session_events(in_) : std::vector<SessionEvent>{}, false);
        }
        out_.generated("<observed_notes>");
        // The rows are built in a separate Output first, because the guidance that goes above them
        // mentions event lines only if some were written.
        std::string guidance(kNotesGuidance);
        if (rows.any_line_begins_with("-- Event at ")) guidance += kEventsSentence;
        out_.generated(std::move(guidance));
        // Splits each row again at its recorded boundary, so the program's wording and the typed
        // text keep their separate standing in the main output.
        for (const auto& l : rows.lines()) out_.user_after(l.text.substr(0, l.user_from), std::string_view(l.text).substr(l.user_from));
        out_.generated("</observed_notes>");
        out_.generated("");
        return {};
    }

    // Handles both duration events and narrative entries. Only narrative entries are timed and
    // merged with activity headings; without a clock base they are plain bullets too.
    std::expected<void, std::string> listed(std::string_view close, bool narrative)
    {
        auto inside = section(close);
        if (!inside) return std::unexpected(inside.error());
        std::vector<std::string> items;
        for (auto t : *inside) items.push_back(strip_trailing_tags(t));
        // Tested after the section has been read, so the cursor is already past its closing tag
        // and run() doesn't meet its lines again.
        if (!narrative && episodes_in_notes_) return {};
        out_.generated(narrative ? "<narrative_entries>" : "<duration_events>");
        if (!narrative) {
            for (const auto& i : items) out_.user_after("  - ", i);
        } else {
            out_.generated(std::string(kEntriesGuidance));
            if (!base_) {
                for (const auto& i : items) out_.user_after("  - ", i);
            } else {
                static const std::vector<analysis::NarrativeEntry> none;
                const auto& entries = in_.narrative_entries ? *in_.narrative_entries : none;
                if (entries.size() != items.size()) return std::unexpected(std::string("narrativeEntries/entries mismatch"));
                // Only anecdotal entries are expected to start with a stamp, and it must go before
                // the rows are merged, or the time would be given twice.
                if (anecdotal_)
                    if (auto stripped = strip_entry_stamps(items, entries); !stripped) return stripped;
                Output rows;
                interleave_timed_lines(rows, items, entries, spans_, *base_, {}, anecdotal_);
                for (const auto& l : rows.lines())
                    out_.user_after(l.text.substr(0, l.user_from), std::string_view(l.text).substr(l.user_from));
            }
        }
        out_.generated(narrative ? "</narrative_entries>" : "</duration_events>");
        out_.generated("");
        return {};
    }

    const analysis::SummaryPromptInput& in_;
    std::vector<std::string_view> lines_;
    std::size_t cursor_ = 0;
    Output out_;
    bool anecdotal_ = false;
    bool episodes_in_notes_ = false;
    std::vector<ActivitySpan> spans_;
    // Seconds from midnight to the start of the session, set by context(). While it is empty,
    // notes and entries are listed without clocks.
    std::optional<std::int64_t> base_;
};

// The ampersand must come last. Text holding &amp;lt; then ends up as &lt;, as it was typed;
// decoding the ampersand first would go on to turn it into a bare angle bracket.
void unescape_references(std::string& text)
{
    for (auto [entity, ch] : {std::pair<std::string_view, std::string_view>{"&quot;", "\""},
                              {"&apos;", "'"},
                              {"&lt;", "<"},
                              {"&gt;", ">"},
                              {"&amp;", "&"}})
        if (text.find(entity) != std::string::npos) text = replace_all(std::move(text), entity, ch);
}

// The label counts only when a digit follows it, so "(interval 3" matches and "(interval
// recording" does not. The search goes on past a hit without a digit.
bool holds_interval_label(std::string_view text)
{
    constexpr std::string_view label = "(interval ";
    for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
        const std::size_t next = at + label.size();
        if (next < text.size() && text[next] >= '0' && text[next] <= '9') return true;
    }
    return false;
}

} // namespace

// Duration entries are not counted, so a session with nothing but timed episodes is sparse, and
// Reshape then collects no activity spans for it.
bool summary_input_is_sparse(const analysis::SummaryPromptInput& in)
{
    return empty_or_absent(in.log_entries) && empty_or_absent(in.abc_entries) && empty_or_absent(in.narrative_entries) &&
           (!in.session_notes || in.session_notes->empty());
}

bool is_interval_method(std::string_view m)
{
    return m == "WHOLE_INTERVAL" || m == "PARTIAL_INTERVAL" || m == "MOMENTARY_TIME";
}

// Removes at most one bracketed group, and only at the very end: "left seat [a] [b]" becomes "left
// seat [a]". The group must close with its own first bracket, so "x [a [b]]" is left alone. Text
// without such a group is returned untouched, trailing spaces included.
std::string strip_trailing_tags(std::string_view text)
{
    const std::string_view trimmed = trim_end(text);
    if (trimmed.ends_with(']')) {
        const std::size_t open = trimmed.rfind('[', trimmed.size() - 1);
        if (open != std::string_view::npos && trimmed.find(']', open) == trimmed.size() - 1)
            return std::string(trim_end(trimmed.substr(0, open)));
    }
    return std::string(text);
}

// Finds the session's start, in seconds from midnight, in the first usable "Time: ... to ..."
// line. The end must carry AM or PM; the start may lack it, and its half of the day is then worked
// out from the session's length. No result means that times can't be printed.
std::optional<std::int64_t> read_clock_base(const std::vector<std::string>& frame_lines, const analysis::SummaryPromptInput& in)
{
    for (const auto& line : frame_lines) {
        const std::size_t time = line.find("Time: ");
        if (time == std::string::npos) continue;
        const std::string_view after = std::string_view(line).substr(time + 6);
        const std::size_t to = after.find(" to ");
        if (to == std::string_view::npos) continue;
        const auto end_words = words_of(after.substr(to + 4));
        if (end_words.size() < 2) return std::nullopt;
        if (end_words[1] != "AM" && end_words[1] != "PM") continue;
        const auto end_clock = text::is_clock_stamp(end_words[0]);
        if (!end_clock) return std::nullopt;
        const std::int64_t end = *end_clock + (end_words[1] == "PM" ? 43200 : 0);
        const auto start_words = words_of(after.substr(0, to));
        if (start_words.empty()) return std::nullopt;
        const auto start = text::is_clock_stamp(start_words[0]);
        if (!start) return std::nullopt;
        if (start_words.size() >= 2 && start_words[1] == "AM") return *start;
        if (start_words.size() >= 2 && start_words[1] == "PM") return *start + 43200;
        const std::int64_t d = in.frame_duration_sec ? truncate_toward_zero(*in.frame_duration_sec)
                               : in.duration         ? truncate_toward_zero(*in.duration)
                                                     : 0;
        // Picks the 12-hour shift that brings the start closest to end minus duration; adding
        // 21600, half of 43200, makes the floor round to the nearest. For 1:00 to 2:00 PM lasting
        // 3600 seconds, x is 50400 + 21600 - 3600 - 3600 = 64800, which floors to one shift and
        // gives 46800, or 1:00 PM. A session across midnight can make x negative, so the division
        // has to round down and not toward zero.
        const std::int64_t x = end + 21600 - d - *start;
        return floor_div(x, 43200) * 43200 + *start;
    }
    return std::nullopt;
}

// Works word by word and rebuilds the line with its spaces as they were: "9:05:30 AM to 10:00:00
// AM" becomes "9:05 AM to 10:00 AM". Words of another shape, such as "9:05", pass through
// unchanged.
std::string drop_clock_seconds(std::string_view line)
{
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t space = line.find(' ', at);
        const std::string_view piece = line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        // Exactly three non-empty runs of digits separated by colons.
        std::size_t runs = 0, run_length = 0, cut = std::string_view::npos;
        bool ok = !piece.empty();
        for (std::size_t i = 0; i < piece.size() && ok; ++i) {
            if (piece[i] >= '0' && piece[i] <= '9') {
                ++run_length;
            } else if (piece[i] == ':' && run_length > 0) {
                // Remembers the second colon, where the seconds begin. A third colon raises the
                // count to 3, and the word then fails the test after the loop.
                if (++runs == 2) cut = i;
                run_length = 0;
            } else {
                ok = false;
            }
        }
        ok = ok && run_length > 0 && runs == 2;
        out += ok ? piece.substr(0, cut) : piece;
        if (space == std::string_view::npos) break;
        out += ' ';
        at = space + 1;
    }
    return out;
}

// Replaces the first wrapped observation with its reshaped lines and keeps the text before and
// after it. The wrapper lines themselves are not written back. On failure nothing of the prompt is
// returned, only the error.
std::expected<std::string, std::string> compose_narrative_observation(std::string user_text,
                                                                      const analysis::SummaryPromptInput& input)
{
    constexpr std::string_view open = "<observation>\n", close = "</observation>\n";
    const std::size_t start = user_text.find(open);
    if (start == std::string::npos) return std::unexpected(std::string("no <observation> wrapper"));
    const std::size_t end = user_text.find(close, start + open.size());
    if (end == std::string::npos) return std::unexpected(std::string("no </observation> close"));
    // A view into user_text, which must stay unchanged until the reshaping is done. The finished
    // lines own their text.
    const std::string_view block = std::string_view(user_text).substr(start + open.size(), end - start - open.size());
    auto reshaped = Reshape(input, block).run();
    if (!reshaped) return std::unexpected(std::move(reshaped.error()));

    // Only the lines this reshaping wrote are looked at for interval labels:
    // an observer's own text may well mention an interval.
    std::string joined;
    for (const auto& line : reshaped->lines()) {
        if (holds_interval_label(std::string_view(line.text).substr(0, line.user_from)))
            return std::unexpected(std::string("interval labels survived reshape"));
        joined += line.text;
        joined += '\n';
    }
    // Drops the blank line left by the last section; the single newline added below stands in for
    // the one removed with the closing wrapper.
    joined.resize(trim_end(joined).size());
    std::string result = user_text.substr(0, start);
    result += joined;
    result += '\n';
    result.append(user_text, end + close.size());
    // Done last and on the whole message. Decoding earlier could turn escaped text into something
    // that the section parser takes for a tag.
    unescape_references(result);
    return result;
}

} // namespace corvane::prompts
