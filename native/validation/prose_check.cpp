/*
 * Checks written prose against the record of an observation and reports what the record does not
 * bear out. check_prose cuts the prose into sentences, builds one SummaryRecord, and has
 * check_sentence compare clock times, dates, quotations and numbers with it. A MatchFailure in a
 * sentence turns into a flag on that whole sentence, and one while building the record flags every
 * sentence. The prose itself is handed back unchanged, and write_prose_validation puts it into
 * JSON with the flags. The clock helpers share one 12-hour form without AM or PM.
 */
#include "validation/prose_check.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include <cmath>

#include "validation/claim_reply.h"
#include "validation/patterns.h"
#include "validation/summary_record.h"
#include "validation/text_ops.h"
#include "validation/written_numbers.h"

namespace corvane::validation {
namespace {

using ClockSet = std::unordered_set<std::string>;
using corvane::text::parse_i64;
using corvane::text::saturate;
using corvane::text::split_colons;

// Rounds down where C++ division rounds toward zero: -1 / 60 gives 0, but here -1. Times before
// midnight are negative and need this to land in the right minute or half-day.
__int128 floor_div(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The offset of a narrative entry: the wall-clock offset when given, else
// the timer's; none without a timer offset.
std::optional<double> entry_offset(const analysis::NarrativeEntryForValidation& e)
{
    if (!e.elapsed) return std::nullopt;
    return e.wall_sec ? *e.wall_sec : *e.elapsed;
}

// An index past the end is simply not a digit, so callers can ask about the byte after a match
// without a test of their own.
bool is_ascii_digit_at(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// A clock time of the prose: as written, and as the clock it names.
struct ProseClock {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string written;
    std::string clock;
};

// Passes when the value or one of its other readings is among the record's numbers, compared as
// text through number_text. Failing that, an ordinal 3 passes with five positions in the record
// and fails with two.
bool number_in_record(const WrittenNumber& n, const SummaryRecord& rec)
{
    if (rec.numbers.contains(number_text(n.value))) return true;
    for (double v : n.also)
        if (rec.numbers.contains(number_text(v))) return true;
    // A position ("the third interval") needs that many entries, intervals,
    // episodes or trials in the record.
    return n.form == NumberForm::Ordinal && n.value >= 1 && n.value == std::floor(n.value) &&
           n.value <= static_cast<double>(rec.positions);
}

void check_sentence(const analysis::ValidateProseInput& input, const SummaryRecord& rec, std::string_view sentence,
                    std::size_t index, std::vector<ProseFlag>& flags)
{
    // Clock times, dates and numbers are read from a copy in which what was
    // already read is blanked out, so no digit is read twice.
    std::string masked(sentence);
    // The blanks take up exactly as many bytes as the text they cover, so offsets found in
    // `masked` also hold in `sentence`, from which `written` takes the original words.
    auto mask = [&](std::size_t start, std::size_t end) { masked.replace(start, end - start, end - start, ' '); };
    auto written = [&](std::size_t start, std::size_t end) { return std::string(sentence.substr(start, end - start)); };

    std::vector<ProseClock> clocks;
    for (const ClockMatch& m : find_clock_stamps(sentence)) clocks.push_back({m.start, m.end, std::string(m.text), ascii_digits(m.text)});
    // Digit stamps are blanked before word clocks are looked for, so one time is not taken up by
    // both finders.
    for (const ProseClock& c : clocks) mask(c.start, c.end);
    for (const WordClock& w : find_word_clocks(masked)) {
        clocks.push_back({w.start, w.end, written(w.start, w.end), w.clock});
        mask(w.start, w.end);
    }
    // The two finders' results were appended one after the other; sorting by start puts the clock
    // flags in reading order.
    std::stable_sort(clocks.begin(), clocks.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

    for (const ProseClock& c : clocks) {
        auto flag = [&](std::string_view reason_format) {
            flags.push_back({index, c.written, "clock", fmt::format(fmt::runtime(reason_format), c.written)});
        };
        // Two colons mean seconds are given. Such a time is flagged even if the record holds the
        // same stamp, and skips the tests below.
        if (std::count(c.clock.begin(), c.clock.end(), ':') == 2) {
            flag("Clock time {} includes seconds; give clock times to the minute");
            continue;
        }
        if (rec.entry_clocks.contains(c.clock) || rec.clocks.contains(c.clock)) continue;
        // The time is flagged either way from here on; the loop only decides which reason is
        // given.
        bool elapsed_stamp = false;
        if (input.narrative_entries) {
            for (const auto& e : *input.narrative_entries) {
                auto offset = entry_offset(e);
                if (!offset) continue;
                const std::uint64_t s = whole_seconds(*offset);
                // An offset of 125 whole seconds reads as "2:05". Minutes are not carried into
                // hours, so 3725 seconds read as "62:05".
                if (fmt::format("{}:{:02}", s / 60, s % 60) == c.clock) {
                    elapsed_stamp = true;
                    break;
                }
            }
        }
        if (elapsed_stamp) flag("Elapsed-time stamp {}; give the clock time to the minute or an order word");
        else flag("Clock reference {} does not match any entry's timestamp");
    }

    // A date is the observation's, or one the record itself names.
    for (const DateReference& d : find_dates(masked)) {
        // Blanked even when the date is accepted, or its day and year would be checked again as
        // plain numbers.
        mask(d.start, d.end);
        const bool observed = rec.observed_on && names_date(d, *rec.observed_on);
        const bool recorded = std::any_of(rec.dates.begin(), rec.dates.end(), [&](const auto& r) { return same_date(d, r); });
        if (observed || recorded) continue;
        const std::string span = written(d.start, d.end);
        flags.push_back({index, span, "date", fmt::format("Date {} is not the date of the observation", span)});
    }

    // Quoted words are the record's own.
    for (const Quotation& q : find_quotations(sentence)) {
        if (quotation_found(q.words, rec.texts)) continue;
        const std::string span = written(q.start, q.end);
        flags.push_back({index, span, "quote", fmt::format("Quotation {} does not occur in the observation record", span)});
    }

    // Only numbers outside clock times and dates are left here. The span shows the number as
    // written, the reason its value.
    for (const WrittenNumber& n : find_written_numbers(masked)) {
        if (number_in_record(n, rec)) continue;
        flags.push_back({index, written(n.start, n.end), "number",
                         fmt::format("Number {} not found in the observation record", number_text(n.value))});
    }
}

} // namespace

// The results hold views into `text`, which must outlive them. A match followed by another digit
// is dropped: "10:055" would otherwise pass as "10:05".
std::vector<ClockMatch> find_clock_stamps(std::string_view text)
{
    std::vector<ClockMatch> found;
    clock_stamp_re().for_each(text, [&](const Match& m) {
        if (is_ascii_digit_at(text, m.end)) return;
        found.push_back({m.start, m.end, text.substr(m.start, m.end - m.start)});
    });
    return found;
}

// Adds each stamp as written and, when it has seconds, also its hour and minute. With rounding,
// the nearest minute is added too: "10:05:30" gives "10:05:30", "10:05" and "10:06".
void collect_clock_stamps(std::string_view text, bool with_rounding, ClockSet& into)
{
    for (const ClockMatch& m : find_clock_stamps(text)) {
        into.emplace(m.text);
        std::vector<std::string_view> pieces = split_colons(m.text);
        if (pieces.size() != 3) continue;
        into.insert(std::string(pieces[0]) + ":" + std::string(pieces[1]));
        if (!with_rounding) continue;
        auto h = parse_i64(pieces[0]);
        auto mi = parse_i64(pieces[1]);
        auto s = parse_i64(pieces[2]);
        // Adding 30 before the seconds are cut off rounds to the nearest minute: 12:59:45 becomes
        // 46815 seconds, minute 780, "1:00". Hours outside 1 to 12 are left out because the result
        // is a 12-hour clock.
        if (h && mi && s && *h >= 1 && *h <= 12) into.insert(format_clock_12h(saturate(__int128(*h) * 3600 + __int128(*mi) * 60 + *s + 30)));
    }
}

// Any count of seconds is wrapped into one day, negative ones included: -1800 is minute -30, then
// 1410, written "11:30". Midnight and noon both give "12:00".
std::string format_clock_12h(std::int64_t seconds)
{
    __int128 minutes = floor_div(seconds, 60) % 1440;
    if (minutes < 0) minutes += 1440;
    const int minute = static_cast<int>(minutes);
    int hour = minute / 60 % 12;
    if (hour == 0) hour = 12;
    return fmt::format("{}:{:02}", hour, minute % 60);
}

// Returns byte ranges that join without gaps and cover the whole prose, because white space after
// a sentence belongs to it. "He left. She ran." gives 0 to 9 and 9 to 17. A mark inside quotation
// marks does not end a sentence, and empty prose has none.
std::vector<std::pair<std::size_t, std::size_t>> split_sentences(std::string_view prose)
{
    std::vector<std::pair<std::size_t, std::size_t>> sentences;
    const std::size_t n = prose.size();
    std::size_t start = 0;
    std::size_t i = 0;
    bool straight = false;
    bool curly = false;
    while (i < n) {
        const CodePoint cp = decode_at(prose, i);
        const char32_t c = cp.value;
        if (c == '"') straight = !straight;
        else if (c == 0x201C) curly = true;
        else if (c == 0x201D) curly = false;
        else if (c == '.' || c == '!' || c == '?') {
            // A point between two digits, as in "2.5", belongs to a number.
            const bool decimal_point = c == '.' && i > 0 && is_ascii_digit_at(prose, i - 1) && is_ascii_digit_at(prose, i + 1);
            if (!decimal_point) {
                std::size_t j = i + cp.length;
                // The look ahead works on copies of the quote state. If the sentence does not end
                // here, the main loop reads the same characters again and would otherwise count a
                // quotation mark twice.
                bool s2 = straight;
                bool c2 = curly;
                // Stays true when the closing marks run up to the end of the prose.
                bool ends = true;
                while (j < n) {
                    const CodePoint d = decode_at(prose, j);
                    if (d.value == '.' || d.value == '!' || d.value == '?' || d.value == ')' || d.value == '\'') {
                    } else if (d.value == '"') {
                        s2 = !s2;
                    } else if (d.value == 0x201D) {
                        c2 = false;
                    } else {
                        ends = is_white_space(d.value);
                        break;
                    }
                    j += d.length;
                }
                if (ends && !s2 && !c2) {
                    std::size_t k = j;
                    while (k < n) {
                        const CodePoint w = decode_at(prose, k);
                        if (!is_white_space(w.value)) break;
                        k += w.length;
                    }
                    sentences.emplace_back(start, k);
                    start = k;
                    i = k;
                    // A closing quotation mark may have been passed only in the look ahead, so the
                    // state is reset by hand; left set, the next sentence would count as quoted.
                    straight = curly = false;
                    continue;
                }
            }
        }
        i += cp.length;
    }
    if (start < n) sentences.emplace_back(start, n);
    return sentences;
}

// Reads a range such as "11:30 to 1:15 PM" and gives the start in seconds from midnight. The end
// must carry AM or PM; the start may leave it out. A missing date or an unreadable part gives no
// result. The date's value itself is not used.
std::optional<std::int64_t> observation_start_seconds(const std::optional<std::string>& date,
                                                      const std::optional<std::string>& time,
                                                      const std::optional<double>& elapsed_sec)
{
    if (!date || date->empty() || !time) return std::nullopt;
    const std::size_t to = time->find(" to ");
    if (to == std::string::npos) return std::nullopt;
    const std::vector<std::string_view> end_part = split_white_space(std::string_view(*time).substr(to + 4));
    if (end_part.size() < 2) return std::nullopt;
    auto end_clock = is_clock_stamp(end_part[0]);
    if (!end_clock || (end_part[1] != "AM" && end_part[1] != "PM")) return std::nullopt;
    const __int128 e_end = __int128(*end_clock) + (end_part[1] == "PM" ? 43200 : 0);
    const std::vector<std::string_view> start_part = split_white_space(std::string_view(*time).substr(0, to));
    if (start_part.empty()) return std::nullopt;
    auto h0 = is_clock_stamp(start_part[0]);
    if (!h0) return std::nullopt;
    if (start_part.size() >= 2 && start_part[1] == "AM") return *h0;
    if (start_part.size() >= 2 && start_part[1] == "PM") return saturate(__int128(*h0) + 43200);
    // The half-day nearest to the end less the observed time.
    const __int128 e = elapsed_sec ? truncated_seconds(*elapsed_sec) : 0;
    // Adding 21600, half of a half-day, makes the floor round to the nearest one. For "11:30 to
    // 1:15 AM" with 6300 seconds observed, d is 4500 + 21600 - 6300 - 41400 = -21600, so one
    // half-day is taken off and the start is -1800, 23:30 the evening before.
    const __int128 d = e_end + 21600 - e - *h0;
    return saturate(floor_div(d, 43200) * 43200 + *h0);
}

ProseValidationResult check_prose(analysis::ValidateProseInput input)
{
    ProseValidationResult result;
    const auto sentences = split_sentences(input.prose);
    std::optional<SummaryRecord> rec;
    try {
        rec = summary_record(input, observation_start_seconds(input.observation_date, input.observation_time,
                                                              input.resolved_elapsed_sec));
    } catch (const MatchFailure&) {
        // The record could not be read within the limits: nothing in the
        // prose can be shown to come from it.
    }
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const std::string_view sentence =
            std::string_view(input.prose).substr(sentences[i].first, sentences[i].second - sentences[i].first);
        const std::size_t flags_before = result.flags.size();
        try {
            // Without a record each sentence takes the same path as one that failed by itself.
            if (!rec) throw MatchFailure("record not checkable");
            check_sentence(input, *rec, sentence, i, result.flags);
        } catch (const MatchFailure&) {
            // Flags found before the failure are dropped, so an unfinished check leaves one flag
            // covering the whole sentence.
            result.flags.resize(flags_before);
            result.flags.push_back({i, std::string(sentence), "number", std::string(kSentenceNotCheckable)});
        }
    }
    // Moved only now, since the sentence views above point into input.prose.
    result.prose = std::move(input.prose);
    return result;
}

// Sentence indexes count from 0 in the order of split_sentences. Every flag is written with
// severity "block", and "rewritten" is written from an empty list.
commands::JsonText write_prose_validation(const ProseValidationResult& result)
{
    commands::JsonWriter out;
    out.begin_object();
    out.key("prose");
    out.string(result.prose);
    out.key("flags");
    out.begin_array();
    for (const ProseFlag& f : result.flags) {
        out.begin_object();
        out.key("sentenceIndex");
        out.integer(static_cast<std::int64_t>(f.sentence_index));
        out.key("span");
        out.string(f.span);
        out.key("class");
        out.string(f.flag_class);
        out.key("severity");
        out.string("block");
        out.key("reason");
        out.string(f.reason);
        out.end_object();
    }
    out.end_array();
    out.key("rewritten");
    write_rewrites(out, {});
    out.end_object();
    return std::move(out).finish();
}

commands::JsonText validate_prose(analysis::ValidateProseInput input)
{
    return write_prose_validation(check_prose(std::move(input)));
}

} // namespace corvane::validation
