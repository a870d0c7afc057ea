// The shared text and number operations, and the pattern dialect, at the
// points the command tables cannot reach directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validation/claim_check.h"
#include "validation/language.h"
#include "validation/patterns.h"
#include "validation/prose_check.h"
#include "validation/text_ops.h"
#include "validation/written_numbers.h"

namespace corvane::validation {
namespace {

TEST(NumberText, IsTheCanonicalTextOfANumber)
{
    // The whole values up to 45 take the integer branch, where the cast also drops the sign of
    // -0.0. 1e15 is the first magnitude past that branch, so it and 1e17 show that the fixed
    // format writes no exponent either.
    const std::vector<std::pair<double, std::string>> cases = {
        {45, "45"}, {45.0, "45"}, {2.5, "2.5"}, {0.1, "0.1"}, {-3.0, "-3"}, {3.50, "3.5"},
        {1e15, "1000000000000000"}, {1e17, "100000000000000000"}, {20.575, "20.575"}, {-0.0, "0"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(number_text(x), text) << x;
}

TEST(ExtractNumbers, ReadsEveryNumberInTextOrder)
{
    // A comma or colon ends a number, so "1,200" reads as 1 and 200. A final full stop is taken
    // into the match, and "45." still parses as 45. Only the ASCII point joins two runs of digits:
    // the full-width one in the sixth case leaves 3 and 5 apart, while the plain one in the
    // seventh gives 3.5.
    const std::vector<std::pair<std::string, std::vector<double>>> cases = {
        {"1,200", {1, 200}},
        {"12:05", {12, 5}},
        {"It lasted 45.", {45}},
        {"3.50 and 7", {3.5, 7}},
        // The digits of every script are read, as a summary may write them.
        {"\u0663\u0664 then 5", {34, 5}},
        {"\uff13\uff0e\uff15", {3, 5}},
        {"\uff13.\uff15 minutes", {3.5}},
    };
    for (const auto& [text, numbers] : cases) EXPECT_EQ(extract_numbers(text), numbers) << text;
}

// What a summary's words say in numbers: each text with the values read, in
// text order ("=" marks a position, "~" a reading with other values).
TEST(WrittenNumbers, ReadNumberWordsButNotIdioms)
{
    // Puts form and value into one text, so a single comparison covers both. The ordinal mark is
    // tested first, so an ordinal that also had other readings would still show as "=".
    auto read = [](std::string_view text) {
        std::vector<std::string> out;
        for (const WrittenNumber& n : find_written_numbers(text))
            out.push_back((n.form == NumberForm::Ordinal ? "=" : n.also.empty() ? "" : "~") + number_text(n.value));
        return out;
    };
    // Shares of a whole are expected as percentages (two thirds as 66.7) and parts of an hour as
    // minutes (half an hour as 30). "Second" counts as a position in "the second interval" but not
    // as the unit in "per second", nor in "the second half".
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"walked to the window three times and asked two peers", {"3", "2"}},
        {"forty-seven times, forty seven times, twenty", {"47", "47", "20"}},
        {"nine out of ten intervals", {"9", "10"}},
        {"one hundred and five, a hundred, two hundred", {"105", "100", "200"}},
        {"a dozen times, half a dozen, three dozen", {"12", "6", "36"}},
        {"left once, twice and thrice", {"1", "2", "3"}},
        {"He left once. Once the bell rang he sat; at once he stood, once again.", {"1"}},
        {"half of the intervals, half an hour, a quarter of the intervals, a quarter of an hour", {"~50", "~30", "~25", "~15"}},
        {"two thirds of the intervals, one fifth", {"~66.7", "~20"}},
        {"two and a half minutes, a minute and a half", {"~2.5", "~1.5"}},
        {"the third interval, the twenty-first entry, the 3rd and 22nd", {"=3", "=21", "=3", "=22"}},
        {"no one, one another, one by one, one-on-one, at one point, the one who left", {}},
        {"at first, first of all, the first half, the second half", {}},
        {"a second, per second, 10-second intervals, ten-second intervals, the second interval", {"10", "10", "=2"}},
        {"zero prompts, the first time", {"0", "=1"}},
        {"someone, everyone, tone, often, nineteenth-century", {"=19"}},
    };
    for (const auto& [text, values] : cases) EXPECT_EQ(read(text), values) << text;
}

TEST(WrittenNumbers, ReadClockTimesInWords)
{
    // Joins the slice of the source text with the clock read from it, so a wrong start or end
    // offset fails the case just as a wrong time does.
    auto read = [](std::string_view text) {
        std::vector<std::string> out;
        for (const WordClock& c : find_word_clocks(text)) out.push_back(std::string(text.substr(c.start, c.end - c.start)) + "=" + c.clock);
        return out;
    };
    // The expected clock is a dial time without its half of the day: "2 PM" gives 2:00. "Quarter
    // to eleven" counts back from the hour named, to 10:45.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"At ten forty-two he sat.", {"ten forty-two=10:42"}},
        {"at nine oh five, at twelve thirty PM", {"nine oh five=9:05", "twelve thirty PM=12:30"}},
        {"by nine o'clock and 10 o\u2019clock, then 2 PM", {"nine o'clock=9:00", "10 o\u2019clock=10:00", "2 PM=2:00"}},
        {"half past nine, a quarter past ten, quarter to eleven, twenty past one", {"half past nine=9:30", "a quarter past ten=10:15", "quarter to eleven=10:45", "twenty past one=1:20"}},
        // Counts before a unit are no clock.
        {"nine fifteen-second intervals, three twenty minutes, one twenty-minute break, 4 times", {}},
        {"at 9:15 AM and 12 students", {}},
    };
    for (const auto& [text, clocks] : cases) EXPECT_EQ(read(text), clocks) << text;
}

TEST(NormalizeForMatch, MakesAQuoteComparableWithTheRecord)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \u201CStop\u201D \u2014 now &amp;  LATER ", "'stop' - now & later"},
        {"&amp;lt;", "&lt;"}, // decoded once only
        {"a|b\u2192c\x1D" "d", "a b c d"},
        {"&quot;x&#34; &apos;y&#39;", "'x' 'y'"},
        {"\u0130STANBUL \u03A3\u039F\u03A3", "i\u0307stanbul \u03C3\u03BF\u03C2"}, // full lower case
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(normalize_for_match(text), normalized) << text;
}

TEST(KnownNumberTexts, HoldTheElapsedMinutesAndTheRecordsCounts)
{
    analysis::NarrativeStatsForValidation stats{4, std::unordered_map<std::string, std::uint32_t>{{"a", 9}}};
    // 1230 seconds are 20.5 minutes, whose floor is 20 and whose rounded value and ceiling are
    // both 21, so the set holds one text for the two. The counts give 4 and 9, the notes 6, the
    // date 12 and 2025.
    const NumberTexts known = known_number_texts(1230.0, stats, std::string("6 breaks"), std::string("May 12, 2025"));
    EXPECT_EQ(known, (NumberTexts{"1230", "20.5", "20", "21", "4", "9", "6", "12", "2025"}));
    // 1200 seconds make exactly 20 minutes, so the four minute forms fall together into one text.
    EXPECT_EQ(known_number_texts(1200.0, std::nullopt, std::nullopt, std::nullopt), (NumberTexts{"1200", "20"}));
}

TEST(StatValue, ReadsNumbersAndDecimalTexts)
{
    // A text must be a number from end to end: a leading space or a percent sign makes it no
    // value, and so do booleans and null.
    EXPECT_EQ(stat_value_as_number(analysis::Json(45)), 45.0);
    EXPECT_EQ(stat_value_as_number(analysis::Json("45.0")), 45.0);
    EXPECT_EQ(stat_value_as_number(analysis::Json("+2.5")), 2.5);
    EXPECT_EQ(stat_value_as_number(analysis::Json("1e2")), 100.0);
    EXPECT_FALSE(stat_value_as_number(analysis::Json(" 4")));
    EXPECT_FALSE(stat_value_as_number(analysis::Json("4%")));
    EXPECT_FALSE(stat_value_as_number(analysis::Json(true)));
    EXPECT_FALSE(stat_value_as_number(analysis::Json(nullptr)));
}

TEST(ClockStamps, ReadDialSecondsAndFormatTheMinute)
{
    EXPECT_EQ(is_clock_stamp("9:05"), 9 * 3600 + 5 * 60);
    // Twelve on the dial counts as hour zero, so 12:40:10 is 40 minutes and 10 seconds, or 2410.
    EXPECT_EQ(is_clock_stamp("12:40:10"), 40 * 60 + 10);
    EXPECT_EQ(is_clock_stamp("9:75"), 9 * 3600 + 75 * 60); // not range-checked
    // Each part may carry its own sign: one hour less one minute.
    EXPECT_EQ(is_clock_stamp("+1:-1"), 3600 - 60);
    EXPECT_FALSE(is_clock_stamp("9"));
    EXPECT_FALSE(is_clock_stamp("9:5a"));
    // Hour digits too large for the integer type give no stamp instead of a wrapped value.
    EXPECT_FALSE(is_clock_stamp("99999999999999999999:00"));
    EXPECT_EQ(format_clock_12h(13 * 3600 + 5 * 60), "1:05");
    // Seconds before midnight or past the day's end wrap round the dial: -600 is ten minutes
    // before midnight, and 86400 + 2400 is forty minutes after the next one.
    EXPECT_EQ(format_clock_12h(-600), "11:50");
    EXPECT_EQ(format_clock_12h(86400 + 40 * 60), "12:40");
    // The end, 12:10 AM, lies 600 seconds after midnight, and the 1200 elapsed seconds reach back
    // to 600 before it. The start is therefore negative, on the evening before the end.
    EXPECT_EQ(observation_start_seconds("May 1, 2025", "11:50 to 12:10 AM", 1200.0), -600);
    EXPECT_EQ(observation_start_seconds("May 1, 2025", "1:00 PM to 2:00 PM", std::nullopt), 13 * 3600);
    // With neither AM nor PM on the range the half of the day is open, so there is no start. The
    // next line shows that an empty date gives none either, even with AM written.
    EXPECT_EQ(observation_start_seconds("May 1, 2025", "9:00 to 9:30", std::nullopt), std::nullopt);
    EXPECT_EQ(observation_start_seconds("", "9:00 to 9:30 AM", std::nullopt), std::nullopt);
}

TEST(Sentences, JoinBackToTheProseByteForByte)
{
    // The prose mixes an abbreviation before a capital, a decimal point, a stop inside quotation
    // marks and a blank line. The split after "Dr. " is expected, while 3.5 and "min. later" stay
    // whole.
    const std::string prose = "  Dr. Lee came.  It was 3.5 \u201Cmin. later.\u201D Then? Yes!\n\nEnd";
    std::string joined;
    std::vector<std::string> pieces;
    // Each pair is a half-open byte range. White space between sentences belongs to the piece
    // before it, and leading white space to the first, which is why the pieces add up to the
    // prose.
    for (auto [a, b] : split_sentences(prose)) {
        pieces.push_back(prose.substr(a, b - a));
        joined += pieces.back();
    }
    EXPECT_EQ(joined, prose);
    EXPECT_EQ(pieces, (std::vector<std::string>{"  Dr. ", "Lee came.  ", "It was 3.5 \u201Cmin. later.\u201D ", "Then? ",
                                                "Yes!\n\n", "End"}));
}

TEST(Patterns, SpeakTheUnicodeDialect)
{
    // \d takes any decimal digit, \b sees letters beyond ASCII, (?i) folds
    // beyond ASCII, \u{2014} is the em dash.
    EXPECT_TRUE(number_re().matches("\u0663"));
    // The accented letter before "because" is a word character, so no word boundary lies between
    // them.
    EXPECT_FALSE(causal_re().matches("\u00E9because"));
    EXPECT_TRUE(causal_re().matches("BECAUSE"));
    EXPECT_TRUE(emotion_re().matches("He was UPSET"));
    EXPECT_TRUE(quote_stamp_prefix_re().match_at_start("3:12 \u2014 text").has_value());
    // The match must begin at the first byte; a stamp further on in the text does not count.
    EXPECT_FALSE(quote_stamp_prefix_re().match_at_start("x 3:12 \u2014 text").has_value());
    EXPECT_FALSE(function_label_re().matches("\u0130ADHD"));
    // Pins the size of the pattern list, so adding or removing a pattern means changing this
    // number too.
    EXPECT_EQ(all_pattern_texts().size(), 23u);
}

TEST(Language, QuotedSpeechIsNotTheObserversWording)
{
    // Only a closed pair is cut out, leaving the spaces on both sides of it; an opening mark
    // without a partner stays with its text. Each line comes back with a newline, even where the
    // input had none.
    EXPECT_EQ(strip_quoted_passages("a \u201Cb\u201D c \u201Cd"), "a  c \u201Cd\n");
    // Pairing stops at the line's end: the open mark before "d" does not pair with the one before
    // "e".
    EXPECT_EQ(strip_quoted_passages("a \"b\" c \"d\n\"e\" f"), "a  c \"d\n f\n");
    EXPECT_EQ(expand_colloquial_contractions("Gonna \"wanna\" HAFTA"), "going to  have to\n");
    // Both kinds of quotation keep their wording, and only the verb outside them is rewritten.
    EXPECT_EQ(apply_hedging("\u201Cit proves\u201D and \"it diagnosed\" but it diagnoses"),
              "\u201Cit proves\u201D and \"it diagnosed\" but it indicates patterns consistent with");
    // No value means that nothing was changed, so a caller can tell this from a rewritten text.
    EXPECT_EQ(apply_hedging("nothing certain here"), std::nullopt);
    EXPECT_EQ(rewrite_clock_proximity("He sat shortly after; then 5 minutes later."),
              "He sat later in the session; then later in the session.");
    EXPECT_EQ(rewrite_clock_proximity("He sat shortly after\u0007"), std::nullopt);
}

// A megabyte of digits and spaces runs every check within its limits.
TEST(RegexStress, AMegabyteOfDigitsAndSpacesIsCheckedInFull)
{
    std::string text;
    text.reserve(1 << 20);
    // The values run from 0 to 96 over and over, with a double space after every fifth number.
    for (int i = 0; text.size() < (1u << 20); ++i) text += std::to_string(i % 97) + (i % 5 == 0 ? "  " : " ");
    analysis::ValidateProseInput prose;
    prose.prose = text;
    // The entry holds the same text as the prose, so each number in the prose is on record.
    prose.narrative_entries = std::vector<analysis::NarrativeEntryForValidation>{{std::nullopt, std::nullopt, text, {}}};
    const ProseValidationResult checked = check_prose(prose);
    EXPECT_TRUE(checked.flags.empty()) << checked.flags.front().reason; // every number is in the entry

    analysis::ValidateClaimsInput claims;
    // The quote "1 2" does occur in the entry, which begins with 0, 1, 2, so the claim has
    // evidence to be matched against.
    claims.claims = {{text, "s", "event", std::vector<std::uint64_t>{1}, "1 2"}};
    claims.narrative_entries = prose.narrative_entries;
    ClaimValidationResult result = check_claims(claims);
    ASSERT_EQ(result.validated.size(), 1u) << (result.dropped.empty() ? "" : result.dropped.front().reason);
}

// A check that cannot finish within its limits never passes a claim or a
// sentence unchecked.
TEST(MatchLimits, AMatchOverItsLimitFailsClosed)
{
    // Stays in scope to the end of the test, so the checks below run under the same tight limits
    // as the direct match.
    ScopedMatchLimits tight({.match = 1, .depth = 1, .heap_kib = 1});
    // A bare match reports the exceeded limit by throwing; the checks below must turn that into a
    // dropped claim or a flag.
    EXPECT_THROW((void)clock_proximity_re().matches("He sat down two minutes later"), MatchFailure);

    analysis::ValidateClaimsInput log_input;
    log_input.claims = {{"He sat down because of 4 things", "s", "quantitative", std::nullopt, std::nullopt}};
    log_input.stats = std::vector<analysis::Json>{analysis::Json{{"total", 4}}};
    ClaimValidationResult log_result = check_claims(log_input);
    EXPECT_TRUE(log_result.validated.empty());
    ASSERT_EQ(log_result.dropped.size(), 1u);
    // The reason matters as well as the drop: it must say that the claim could not be checked, not
    // that its wording or its number was at fault.
    EXPECT_EQ(log_result.dropped[0].reason, kClaimNotCheckable);

    analysis::ValidateClaimsInput narrative = log_input;
    // An empty list is not the same as none: the optional now holds a value, and the claim must
    // still be dropped.
    narrative.narrative_entries = std::vector<analysis::NarrativeEntryForValidation>{};
    ClaimValidationResult narrative_result = check_claims(narrative);
    EXPECT_TRUE(narrative_result.validated.empty());
    ASSERT_EQ(narrative_result.dropped.size(), 1u);
    EXPECT_EQ(narrative_result.dropped[0].reason, kClaimNotCheckable);

    analysis::ValidateProseInput prose;
    prose.prose = "He sat at 9:05. He left.";
    ProseValidationResult flagged = check_prose(prose);
    ASSERT_EQ(flagged.flags.size(), 1u) << "a sentence with nothing to match has nothing to flag";
    EXPECT_EQ(flagged.flags[0].sentence_index, 0u);
    // The span keeps the space after the full stop, as the sentence pieces do.
    EXPECT_EQ(flagged.flags[0].span, "He sat at 9:05. ");
    EXPECT_EQ(flagged.flags[0].reason, kSentenceNotCheckable);
    EXPECT_EQ(flagged.prose, prose.prose);
}

} // namespace
} // namespace corvane::validation
