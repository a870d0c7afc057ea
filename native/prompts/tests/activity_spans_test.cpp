// The activity periods as spans: which periods count, how each is named, and
// how its bounds are cut to whole seconds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "prompts/activity_spans.h"

namespace corvane::prompts {
namespace {

using analysis::ActivityLogEntry;
using analysis::ActivitySetEntry;
using Log = std::optional<std::vector<ActivityLogEntry>>;
using Set = std::optional<std::vector<ActivitySetEntry>>;

// A period from `start` to `end` seconds of observation time.
ActivityLogEntry period(std::string activity, std::optional<std::string> text = std::nullopt, double start = 0, double end = 60)
{
    // The wall bounds stay unset, so spans built from this helper repeat the elapsed seconds as
    // their wall times.
    return {.activity = std::move(activity), .text = std::move(text), .start_elapsed = start, .end_elapsed = end};
}

// "label start-end wall start-end" for each span.
std::vector<std::string> shown(const std::vector<ActivitySpan>& spans)
{
    std::vector<std::string> out;
    for (const auto& s : spans)
        out.push_back(fmt::format("{} {}-{} wall {}-{}", s.label, s.elapsed_start, s.elapsed_end, s.wall_start, s.wall_end));
    return out;
}

// Fewer than two usable periods give no spans, and a usable period needs both elapsed bounds.
// Overlapping periods are kept, as is one that ends before it starts.
TEST(ActivitySpans, PeriodsLabelsAndBounds)
{
    // The first math entry has an empty full name, so its label is used and the second entry is
    // not consulted. sci shows a full name beating a label; read has neither and falls back on its
    // id.
    const Set catalogue = std::vector<ActivitySetEntry>{
        {.id = "math", .label = "Math block", .full = ""},
        {.id = "math", .full = "Second math entry"},
        {.id = "read"},
        {.id = "sci", .label = "Science", .full = "Science lab"},
        {.id = "other", .full = "Other activity"},
        {.id = ""},
    };
    ActivityLogEntry open_ended = period("independent");
    open_ended.end_elapsed.reset();
    ActivityLogEntry unstarted = period("independent");
    unstarted.start_elapsed.reset();
    // Bounds are cut, not rounded: 61.9 gives 61 and 199.99 gives 199. The missing wall start
    // borrows the elapsed 61, while the wall end keeps its own 130.
    const ActivityLogEntry timed = {.activity = "independent",
                                    .start_elapsed = 61.9,
                                    .end_elapsed = 199.99,
                                    .start_wall_sec = std::nullopt,
                                    .end_wall_sec = 130.5};
    // The cut goes toward zero, so -0.5 becomes 0 and -2.7 becomes -2. 1e300 doesn't fit a 64-bit
    // integer and is held at the largest value, because a direct cast would be undefined.
    const ActivityLogEntry early = {.activity = "independent", .start_elapsed = -0.5, .end_elapsed = 1e300, .start_wall_sec = -2.7};

    struct Case {
        const char* name;
        Log log;
        Set set;
        std::vector<std::string> spans;
    };
    // For the id other, typed text beats the set's name; blank text falls back to that name, or to
    // the id without a set. Lookup is case-sensitive, so Math isn't found as math. An empty id
    // becomes "activity" without a set, but stays empty when the catalogue lists it.
    const std::vector<Case> cases = {
        {"no log", std::nullopt, catalogue, {}},
        {"empty log", std::vector<ActivityLogEntry>{}, catalogue, {}},
        {"one usable period", std::vector{period("independent"), open_ended, unstarted, open_ended}, std::nullopt, {}},
        {"two overlapping, one backwards",
         std::vector{period("independent", std::nullopt, 0, 300), open_ended, period("small-group", std::nullopt, 200, 100)},
         std::nullopt,
         {"independent 0-300 wall 0-300", "small-group 200-100 wall 200-100"}},
        {"typed other",
         std::vector{period("other", "  Art cart \t"), period("other", " "), period("other")},
         std::nullopt,
         {"Art cart 0-60 wall 0-60", "other 0-60 wall 0-60", "other 0-60 wall 0-60"}},
        {"other in the set",
         std::vector{period("other", " Art cart "), period("other", "  ")},
         catalogue,
         {"Art cart 0-60 wall 0-60", "Other activity 0-60 wall 0-60"}},
        // The first entry of an id is the one read, and its names beat typed text.
        {"named from the set",
         std::vector{period("math", "typed"), period("read"), period("sci"), period("")},
         catalogue,
         {"Math block 0-60 wall 0-60", "read 0-60 wall 0-60", "Science lab 0-60 wall 0-60", " 0-60 wall 0-60"}},
        {"not in the set",
         std::vector{period("recess", " Recess game "), period("lunch", ""), period("Math")},
         catalogue,
         {"Recess game 0-60 wall 0-60", "lunch 0-60 wall 0-60", "Math 0-60 wall 0-60"}},
        {"no set at all",
         std::vector{period("recess", " Recess game "), period(""), period("math")},
         std::nullopt,
         {"Recess game 0-60 wall 0-60", "activity 0-60 wall 0-60", "math 0-60 wall 0-60"}},
        {"whole seconds",
         std::vector{timed, early},
         std::nullopt,
         {"independent 61-199 wall 61-130", "independent 0-9223372036854775807 wall -2-9223372036854775807"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(collect_activity_spans(c.log, c.set)), c.spans);
    }
}

} // namespace
} // namespace corvane::prompts
