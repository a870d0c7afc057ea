/*
 * Turns the activity log into labelled time spans in whole seconds. Each entry with both elapsed
 * times becomes one span, named by span_label from the typed text, the activity set or the raw id.
 * A log that yields fewer than two spans gives none.
 */
#include "prompts/activity_spans.h"

namespace corvane::prompts {
namespace {

// Trimmed of Unicode white space, as the page trims the text it typed.
std::string trimmed(const std::optional<std::string>& text)
{
    if (!text) return {};
    return std::string(trim_unicode(*text));
}

// Typed text wins only for the activity "other". Next comes the set's full name, then its short
// label. An id found in the set without either is used as it stands, even if text was typed; the
// text is the fallback only for ids the set lacks.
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
        span.elapsed_start = truncate_toward_zero(*entry.start_elapsed);
        span.elapsed_end = truncate_toward_zero(*entry.end_elapsed);
        // Without a wall time the elapsed value stands in, separately for start and end.
        span.wall_start = entry.start_wall_sec ? truncate_toward_zero(*entry.start_wall_sec) : span.elapsed_start;
        span.wall_end = entry.end_wall_sec ? truncate_toward_zero(*entry.end_wall_sec) : span.elapsed_end;
        spans.push_back(std::move(span));
    }
    if (spans.size() < 2) spans.clear();
    return spans;
}

} // namespace corvane::prompts
