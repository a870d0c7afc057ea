// The wording every prompt shares.
#include <gtest/gtest.h>

#include "prompts/summary_tier.h"
#include "prompts/timed_summaries.h"
#include "prompts/wording.h"

namespace corvane::prompts {
namespace {

// Pins the exact strings and numbers that the shared wording helpers give: escaping and label
// cleanup, rounding, names and clock times, second counts, ABC entry lines, timed summaries and
// the parameters chosen by summary tier. The tests call the helpers directly with literal values
// and share no state, so they can run in any order. Some helpers build on the same rules, so a
// change to label cleanup or rounding can also show up in the entry lines or summaries further
// down.
TEST(Wording, EscapingAndLabels)
{
    EXPECT_EQ(escape_xml_text("a<b & 'c' \"d\">"), "a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;");
    // Text that is already escaped is escaped again, so a value must pass through this function
    // only once.
    EXPECT_EQ(escape_xml_text("&amp;"), "&amp;amp;");
    EXPECT_EQ(escape_xml_text("line\nbreak\t\x01 é"), "line\nbreak\t\x01 é");
    // Bars and arrows become spaces, the em dash becomes a hyphen, and runs of whitespace shrink
    // to one space with the ends trimmed.
    EXPECT_EQ(normalize_label_text("  Out   of | seat \u2014 again\u2192now  "), "Out of seat - again now");
    EXPECT_EQ(normalize_label_text("\u00a0No\u2003break\u3000"), "No break");
    EXPECT_EQ(normalize_label_text("\x1c"), "");
    // Label cleanup also escapes, so its result must not be given to escape_xml_text afterwards.
    EXPECT_EQ(normalize_label_text("Tom & Jerry's"), "Tom &amp; Jerry&apos;s");
}

TEST(Wording, NumbersFollowTheirOwnRoundingRule)
{
    struct Case {
        double x;
        const char* percent;
    };
    // A positive share that would round to 0 reads "under 1", so it can't be mistaken for none;
    // exact zero and small negatives read "0". Halves go up, as 2.5 to 3 shows.
    for (const auto& c : std::vector<Case>{{0.3, "under 1"}, {0, "0"}, {0.5, "1"}, {99.5, "100"}, {-0.3, "0"}, {2.5, "3"}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(format_percent(c.x), c.percent);
    }
    // 0.25 and 0.75 are exact in binary, so they are true ties and go to the even digit: 0.2 and
    // 0.8.
    EXPECT_EQ(one_decimal(0.25), "0.2");
    EXPECT_EQ(one_decimal(0.35), "0.3"); // 0.35 is a little below in binary
    EXPECT_EQ(one_decimal(0.75), "0.8");
    EXPECT_EQ(plain_number(3.0), "3");
    EXPECT_EQ(plain_number(0.25), "0.25");
    EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
    EXPECT_EQ(plain_number(-0.5), "-0.5");
    EXPECT_EQ(round_half_away(-2.5), -3);
    EXPECT_EQ(round_half_away(std::nan("")), 0);
    // A value too large for 64 bits stops at the maximum, and NaN gives 0, since a plain cast of
    // either would be undefined.
    EXPECT_EQ(round_half_away(1e300), INT64_MAX);
    EXPECT_EQ(truncate_toward_zero(-2.7), -2);
    EXPECT_EQ(round_half_even(12.5), 12);
    EXPECT_EQ(round_half_even(13.5), 14);
    EXPECT_EQ(round_half_up(62.5), 63);
    // Half up means towards positive infinity, so -0.5 gives 0, whereas rounding half away from
    // zero takes -2.5 to -3.
    EXPECT_EQ(round_half_up(-0.5), 0);
}

TEST(Wording, NamesClocksAndRanges)
{
    EXPECT_EQ(format_student_name("Ana", std::string("   ")), "Ana");
    EXPECT_EQ(format_student_name("Ana", std::string("  she/her \t")), "Ana (she/her)");
    EXPECT_EQ(format_student_name(" A<b ", std::nullopt), " A&lt;b ");

    struct Case {
        std::int64_t t;
        bool omit;
        const char* text;
        const char* meridiem;
    };
    // Times are seconds that wrap around the day: -60 is 23:59 and 86430 is 30 seconds past
    // midnight. 45296 is 12 * 3600 + 34 * 60 + 56. Seconds appear only when they are not zero and
    // omit is false.
    const std::vector<Case> cases = {{0, false, "12:00", "AM"},       {45296, false, "12:34:56", "PM"},
                                     {45296, true, "12:34", "PM"},    {-60, false, "11:59", "PM"},
                                     {43200, false, "12:00", "PM"},   {86430, false, "12:00:30", "AM"},
                                     {86430, true, "12:00", "AM"},    {32700, false, "9:05", "AM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        auto clock = format_clock_time(c.t, 0, c.omit);
        EXPECT_EQ(clock.text, c.text);
        EXPECT_EQ(clock.meridiem, c.meridiem);
    }
    // The third argument is a length, not an end time: 32700 + 15300 = 48000, which is 13:20.
    EXPECT_EQ(format_time_range(32700, 0, 15300, true), "(9:05 AM to 1:20 PM)");
    EXPECT_EQ(format_time_range(42600, 0, 1200, true), "(11:50 AM to 12:10 PM)");
    EXPECT_EQ(format_time_range(32700, 0, 2100, false), "(9:05 to 9:40 AM)");
}

TEST(Wording, Seconds)
{
    EXPECT_EQ(format_seconds_span(45), "45s");
    EXPECT_EQ(format_seconds_span(-5), "-5s");
    EXPECT_EQ(format_seconds_span(95), "95s (1 min 35 s)");
    EXPECT_EQ(format_seconds_span(120), "120s (2 min)");
    // Minutes are not carried into hours, so 3601 reads as 60 min 1 s.
    EXPECT_EQ(format_seconds_span(3601), "3601s (60 min 1 s)");
}

TEST(Wording, AbcEntryLines)
{
    using analysis::AbcEntry;
    using analysis::AbcTag;
    struct Case {
        const char* name;
        AbcEntry entry;
        const char* line;
    };
    auto entry = [](std::vector<std::string> behaviors) {
        AbcEntry e;
        e.behaviors = std::move(behaviors);
        return e;
    };
    AbcEntry other_text = entry({"Hit"});
    other_text.activity = "other";
    other_text.activity_text = " Lunch line ";
    AbcEntry other_bare = entry({"Hit"});
    other_bare.activity = "other";
    AbcEntry unknown = entry({"Hit"});
    unknown.activity = "lunch-recess";
    // The fraction is cut and minutes run past 60: 4503 = 75 * 60 + 3, hence 75:03. The id's
    // hyphen becomes a space because no table gives it a label.
    unknown.elapsed = 4503.9;
    AbcEntry wall_only = entry({});
    wall_only.wall_sec = 30;
    AbcEntry blank_sides = entry({"a", "b", "c"});
    // Blank options, a no-break space among them, and blank text leave nothing to show, so the
    // antecedent part vanishes from the line.
    blank_sides.antecedent = AbcTag{std::vector<std::string>{" ", "\u00a0"}, std::string("  ")};
    // Inner double quotes turn into apostrophes, which are then escaped, so they can't close the
    // quotes put around the text.
    blank_sides.consequence = AbcTag{std::nullopt, std::string("Got \"break\" | ok")};
    AbcEntry negative = entry({"X"});
    negative.elapsed = -4;
    const std::vector<Case> cases = {
        {"other with text", other_text, "[Lunch line] Hit"},
        {"other without text", other_bare, "Hit"},
        {"id in no table", unknown, "[75:03] [lunch recess] Hit"},
        {"wall clock without elapsed", wall_only, ""},
        {"blank antecedent, consequence text", blank_sides, "a, b and c \u2014 C: (\"Got &apos;break&apos; ok\")"},
        {"negative time counts as zero", negative, "[0:00] X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_abc_entry_line(c.entry, std::nullopt), c.line);
    }
    AbcEntry set_full = entry({"Hit"});
    set_full.activity = " centers ";
    // The id is matched after trimming " centers ", and the entry's last field is printed,
    // trimmed, in preference to "C".
    std::vector<analysis::ActivitySetEntry> set = {{"centers", std::string("C"), std::nullopt, std::string(" Math centers ")}};
    EXPECT_EQ(format_abc_entry_line(set_full, set), "[Math centers] Hit");
}

TEST(TimedSummaries, EdgeCases)
{
    using analysis::DurationEntry;
    using analysis::LatencyEntry;
    // The total drops the fraction of 45.5 while the mean rounds it up, so a single episode shows
    // 45s and 46s.
    EXPECT_EQ(summarize_duration_entries({DurationEntry{"Run", 45.5, 0, std::nullopt, std::nullopt}}, 0),
              "  <duration_summary session=\"0s\">\n    Run: 1 episode, total 45s, mean 46s\n  </duration_summary>\n");
    EXPECT_EQ(summarize_duration_entries({}, 100), "");
    // The no-response flag wins over the recorded 5.0: the entry is counted under "No response"
    // and gets no "Go" line.
    LatencyEntry only_no_response{"Go", 5.0, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(summarize_latency_entries({only_no_response, only_no_response}),
              "  <latency_summary>\n    No response: 2 opportunities (no latency recorded)\n  </latency_summary>\n");
    // With neither a latency nor the flag there is nothing to report, and the result is an empty
    // string rather than an empty element.
    LatencyEntry nothing{"Go", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(summarize_latency_entries({nothing}), "");
    LatencyEntry one{"Go", 3.5, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(summarize_latency_entries({one}),
              "  <latency_summary>\n    Go: 1 opportunity, mean latency 4s\n  </latency_summary>\n");
}

TEST(SummaryTier, Table)
{
    struct Case {
        std::uint32_t log, abc, narrative, activity;
        const char* json;
    };
    const char* sparse = R"({"tier":"sparse","overrides":{"num_predict":500,"temperature":0.35,"min_p":0.08}})";
    const char* rich = R"({"tier":"rich","overrides":{"num_predict":2000,"temperature":0.45,"min_p":0.06}})";
    // Shares the moderate tier with the next text but has a higher temperature and a lower min_p,
    // so the tier name alone does not determine the overrides.
    const char* warm = R"({"tier":"moderate","overrides":{"num_predict":2000,"temperature":0.43,"min_p":0.065}})";
    const char* plain = R"({"tier":"moderate","overrides":{"num_predict":2000,"temperature":0.4,"min_p":0.07}})";
    // Activity alone stays sparse, even at 5, but it can raise the other counts: 3 narratives with
    // activity 2 are rich, while 5 with activity 1 are only moderate. ABC entries reach rich at 4,
    // and narratives without activity do at 6.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, sparse}, {0, 0, 0, 5, sparse}, {1, 0, 0, 2, warm},  {0, 0, 3, 2, rich},  {0, 0, 5, 1, plain},
        {0, 0, 6, 0, rich},   {0, 4, 0, 0, rich},   {0, 3, 0, 0, plain}, {4294967295u, 4294967295u, 4294967295u, 0, rich},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.log << "/" << c.abc << "/" << c.narrative << "/" << c.activity);
        EXPECT_EQ(summary_params_json(compute_summary_params(c.log, c.abc, c.narrative, c.activity)).text(), c.json);
    }
}

} // namespace
} // namespace corvane::prompts
