#include "prompts/activity_spans.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace corvane::prompts {
namespace {

std::int64_t whole(double t)
{
    if (std::isnan(t)) return 0;
    if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (t < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ASCII white space is what activity texts carry; the front end trims the same.
std::string trimmed(const std::optional<std::string>& text)
{
    if (!text) return {};
    std::size_t a = 0, b = text->size();
    while (a < b && is_space((*text)[a])) ++a;
    while (b > a && is_space((*text)[b - 1])) --b;
    return text->substr(a, b - a);
}

std::string span_label(const analysis::ActivityLogEntry& entry,
                       const std::optional<std::vector<analysis::ActivitySetEntry>>& set)
{
    const std::string text = trimmed(entry.text);
    if (entry.activity == "other" && !text.empty()) return text;
    if (set) {
        for (const auto& option : *set) {
            if (option.id != entry.activity) continue;
            if (option.full && !option.full->empty()) return *option.full;
            if (option.label && !option.label->empty()) return *option.label;
            return entry.activity;
        }
    }
    if (!text.empty()) return text;
    if (entry.activity.empty()) return "activity";
    return entry.activity;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

struct DialClock {
    std::string text;
    bool pm = false;
};

DialClock dial_clock(std::int64_t seconds, bool to_minute)
{
    std::int64_t minute = floor_div(seconds, 60) % 1440;
    if (minute < 0) minute += 1440;
    const std::int64_t leftover = seconds - floor_div(seconds, 60) * 60;
    std::int64_t hour = minute / 60 % 12;
    if (hour == 0) hour = 12;
    DialClock clock;
    clock.pm = minute >= 720;
    clock.text = (to_minute || leftover == 0) ? fmt::format("{}:{:02}", hour, minute % 60)
                                              : fmt::format("{}:{:02}:{:02}", hour, minute % 60, leftover);
    return clock;
}

} // namespace

std::vector<ActivitySpan> collect_activity_spans(const std::optional<std::vector<analysis::ActivityLogEntry>>& log,
                                                 const std::optional<std::vector<analysis::ActivitySetEntry>>& set)
{
    std::vector<ActivitySpan> spans;
    if (!log) return spans;
    for (const auto& entry : *log) {
        if (!entry.start_elapsed || !entry.end_elapsed) continue;
        ActivitySpan span;
        span.label = span_label(entry, set);
        span.elapsed_start = whole(*entry.start_elapsed);
        span.elapsed_end = whole(*entry.end_elapsed);
        span.wall_start = entry.start_wall_sec ? whole(*entry.start_wall_sec) : span.elapsed_start;
        span.wall_end = entry.end_wall_sec ? whole(*entry.end_wall_sec) : span.elapsed_end;
        spans.push_back(std::move(span));
    }
    if (spans.size() < 2) spans.clear();
    return spans;
}

std::string format_time_range(std::int64_t start, std::int64_t a, std::int64_t b, bool to_minute)
{
    const DialClock first = dial_clock(saturating_add(start, a), to_minute);
    const DialClock second = dial_clock(saturating_add(start, b), to_minute);
    const char* m1 = first.pm ? "PM" : "AM";
    const char* m2 = second.pm ? "PM" : "AM";
    if (first.pm != second.pm) return fmt::format("({} {} to {} {})", first.text, m1, second.text, m2);
    return fmt::format("({} to {} {})", first.text, second.text, m2);
}

} // namespace corvane::prompts
