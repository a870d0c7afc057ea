// Rates, session statistics and phase statistics, with the two checks some
// of their numbers pass while they are read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/phase_records.h"
#include "analysis/rate_records.h"
#include "analysis/reader.h"
#include "analysis/tests/read_cases.h"

namespace corvane::analysis {
namespace {

using testing::as_list;
using testing::as_record;
using testing::ReadCase;

// Holds the readers of rate, session-statistic, phase, trend and level-change records to exact
// outcomes. A table row pairs a record type with a JSON text and the full refusal message, or an
// empty one when the text must read, and one parameterized test runs the rows through the shared
// helper, which reads from the text and from the parsed tree. The table sees only outcomes, so two
// plain tests follow: one looks at the values that were read, the other feeds trees built in code
// with numbers that JSON text cannot express.
class StatisticsRecords : public ::testing::TestWithParam<ReadCase> {};

// The helper also fails a row whose text is not JSON, so a malformed text cannot be listed here as
// an expected refusal. For the rows with a duplicate member it returns before the tree is read,
// which leaves the text reader alone to report the repeated name.
TEST_P(StatisticsRecords, ReadOrRefuseWithTheExactText) { testing::expect_case(GetParam()); }

// Messages are compared whole, so rewording one in a reader breaks its rows here. Some rows fix an
// order: `{"pct":-1}` also lacks a name, yet the range message is expected, because the value is
// checked as it is read and missing fields are reported afterwards. Others fix a limit: 4294967296
// is one past the largest u32, and 3.0 is refused for a u32 although it is whole.
// PhaseBehaviorStat is expected to call itself `struct BehaviorStat` with 6 elements, while
// BehaviorStat itself has 5. Row names become test names, so they must stay unique and use
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsRecords,
    ::testing::Values(
        ReadCase{"rate_negative_zero", as_record<BehaviorRate>, R"({"name":"a","pct":-0.0})", ""},
        ReadCase{"rate_negative_whole", as_record<BehaviorRate>, R"({"name":"a","pct":-2})",
                 "pct must be finite and non-negative, got -2"},
        ReadCase{"rate_negative_fraction", as_record<BehaviorRate>, R"({"name":"a","pct":-0.25})",
                 "pct must be finite and non-negative, got -0.25"},
        // The rate check writes plain decimals; a wrong kind names the
        // number in its shortest form.
        ReadCase{"rate_small_negative_plain", as_record<BehaviorRate>, R"({"name":"a","pct":-1e-7})",
                 "pct must be finite and non-negative, got -0.0000001"},
        ReadCase{"stat_small_negative_shortest", as_record<BehaviorStat>, R"({"scored":-1e-7})",
                 "invalid type: floating point `-1e-07`, expected u32"},
        ReadCase{"rate_null_pct_negative_count", as_record<BehaviorRate>, R"({"name":"a","pct":null,"count":-4})", ""},
        ReadCase{"rate_three_elements", as_record<BehaviorRate>, R"(["a",10,null])", ""},
        ReadCase{"rate_name_only", as_record<BehaviorRate>, R"(["a"])",
                 "invalid length 2, expected struct BehaviorRate with 3 elements"},
        ReadCase{"rate_without_count", as_record<BehaviorRate>, R"(["a",10])",
                 "invalid length 2, expected struct BehaviorRate with 3 elements"},
        ReadCase{"rate_check_before_missing", as_record<BehaviorRate>, R"({"pct":-1})",
                 "pct must be finite and non-negative, got -1"},
        ReadCase{"rate_duplicate", as_record<BehaviorRate>, R"({"name":"a","pct":1,"pct":2})", "duplicate field `pct`"},
        ReadCase{"activity_rate_negative", as_record<ActivityBehaviorRate>, R"({"name":"a","rate":-0.5})",
                 "rate must be finite and non-negative, got -0.5"},
        ReadCase{"activity_total_fraction", as_record<ActivityBehaviorRate>, R"({"name":"a","total":2.5})", ""},
        ReadCase{"activity_rate_name_only", as_record<ActivityBehaviorRate>, R"(["a"])", ""},
        ReadCase{"activity_rate_five_elements", as_record<ActivityBehaviorRate>, R"(["a",1,2,3,4])",
                 "invalid length 5, expected fewer elements in array"},
        ReadCase{"time_share_whole", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":100,"behaviorRates":[]})", ""},
        ReadCase{"time_share_over", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":101,"behaviorRates":[]})",
                 "time_pct must be 0..=100, got 101"},
        ReadCase{"time_share_fraction", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":50.5,"behaviorRates":[]})",
                 "invalid type: floating point `50.5`, expected u32"},
        ReadCase{"time_share_whole_float", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":3.0,"behaviorRates":[]})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"time_share_negative", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":-1,"behaviorRates":[]})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"time_share_past_u32", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":4294967296,"behaviorRates":[]})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"time_share_check_before_missing", as_record<ActivityBreakdown>, R"({"timePct":101})",
                 "time_pct must be 0..=100, got 101"},
        ReadCase{"breakdown_without_rates", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":5})",
                 "missing field `behaviorRates`"},
        ReadCase{"breakdown_rates_null", as_record<ActivityBreakdown>, R"({"activity":"a","timePct":5,"behaviorRates":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"breakdown_activity_only", as_record<ActivityBreakdown>, R"({"activity":"a"})", "missing field `timePct`"},
        ReadCase{"breakdown_nested_check", as_list<ActivityBreakdown>,
                 R"([{"activity":"a","timePct":5,"behaviorRates":[{"name":"b","pct":-3}]}])",
                 "pct must be finite and non-negative, got -3"},
        ReadCase{"stat_empty_object", as_record<BehaviorStat>, R"({"n":3,"spanSec":60,"observed":true})", ""},
        ReadCase{"stat_three_elements", as_record<BehaviorStat>, R"([1,2,3])",
                 "invalid length 3, expected struct BehaviorStat with 5 elements"},
        ReadCase{"stat_scored_fraction", as_record<BehaviorStat>, R"({"scored":2.5})",
                 "invalid type: floating point `2.5`, expected u32"},
        ReadCase{"stat_total_whole_float", as_record<BehaviorStat>, R"({"total":3.0})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"stat_negative_pct", as_record<BehaviorStat>, R"({"pct":-5})", ""},
        ReadCase{"phase_only_label", as_record<PhaseStatInput>, R"({"phase":"Baseline"})", ""},
        ReadCase{"phase_without_label", as_record<PhaseStatInput>, R"({"startDate":"2025-03-04"})", "missing field `phase`"},
        ReadCase{"phase_five_elements", as_record<PhaseStatInput>, R"(["A",null,null,null,null])",
                 "invalid length 5, expected struct PhaseStatInput with 6 elements"},
        ReadCase{"phase_six_with_nulls", as_record<PhaseStatInput>, R"(["A",null,null,null,null,null])", ""},
        ReadCase{"phase_count_past_u32", as_record<PhaseStatInput>, R"({"phase":"A","sessionCount":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"phase_behaviors_object", as_record<PhaseStatInput>, R"({"phase":"A","behaviors":{}})",
                 "invalid type: map, expected a sequence"},
        ReadCase{"phase_behavior_null", as_record<PhaseStatInput>, R"({"phase":"A","behaviors":[null]})",
                 "invalid type: null, expected struct BehaviorStat"},
        ReadCase{"phase_duplicate", as_record<PhaseStatInput>, R"({"phase":"A","phase":"B"})", "duplicate field `phase`"},
        ReadCase{"phase_stat_sd_null", as_record<PhaseBehaviorStat>, R"({"name":"a","mean":1,"sd":null,"min":0,"max":2,"n":3})",
                 "invalid type: null, expected f64"},
        ReadCase{"phase_stat_n_fraction", as_record<PhaseBehaviorStat>, R"({"name":"a","mean":1,"sd":1,"min":0,"max":2,"n":3.5})",
                 "invalid type: floating point `3.5`, expected u32"},
        ReadCase{"phase_stat_integer_mean", as_record<PhaseBehaviorStat>, R"({"name":"a","mean":40,"sd":1,"min":0,"max":2,"n":3})", ""},
        ReadCase{"phase_stat_five_elements", as_record<PhaseBehaviorStat>, R"(["a",1,1,0,2])",
                 "invalid length 5, expected struct BehaviorStat with 6 elements"},
        ReadCase{"phase_stat_nothing", as_record<PhaseBehaviorStat>, R"({})", "missing field `name`"},
        ReadCase{"phase_stat_lacks_sd_and_n", as_record<PhaseBehaviorStat>, R"({"name":"a","mean":1,"min":0,"max":2})",
                 "missing field `sd`"},
        ReadCase{"trend_any_direction", as_record<TrendStat>, R"({"name":"a","direction":"sideways","slope":0})", ""},
        ReadCase{"trend_without_slope", as_record<TrendStat>, R"({"name":"a","direction":"stable"})", "missing field `slope`"},
        ReadCase{"pnd_out_of_range_kept", as_list<PndInput>,
                 R"([{"name":"a","pnd":-5,"fromPhase":"A","toPhase":"B"},["b",150,"A","B"]])", ""},
        ReadCase{"level_change_no_percent", as_record<LevelChangeInput>,
                 R"({"name":"a","direction":"stable","percentChange":null,"fromPhase":"A","toPhase":"B"})", ""},
        ReadCase{"level_change_without_to_phase", as_record<LevelChangeInput>,
                 R"({"name":"a","direction":"stable","fromPhase":"A"})", "missing field `toPhase`"},
        ReadCase{"level_change_four_elements", as_record<LevelChangeInput>, R"(["a","up",null,"A"])",
                 "invalid length 4, expected struct LevelChangeInput with 5 elements"}),
    testing::case_name);

// Checks the stored values, which the table cannot see: a reader that turned -0.0 into 0.0 would
// still pass the row for negative zero. This suite can share its name with the fixture because the
// parameterized tests are registered under the `Cases/` prefix.
TEST(StatisticsRecords, KeepNegativeZeroAndReadIntegersAsNumbers)
{
    auto rate = read_record_text<BehaviorRate>(R"({"name":"a","pct":-0.0,"count":3})");
    // Stops the test when the read was refused, since the lines below dereference the result.
    ASSERT_TRUE(rate) << rate.error();
    ASSERT_TRUE(rate->pct);
    EXPECT_EQ(*rate->pct, 0.0);
    // The comparison above holds for both zeros, as -0.0 == 0.0, so the sign bit is what tells
    // them apart.
    EXPECT_TRUE(std::signbit(*rate->pct));
    // The text holds the integer 3 and the member compares as a floating-point 3.0. An empty
    // optional never equals a number, so a lost count fails here without being dereferenced.
    EXPECT_EQ(rate->count, 3.0);

    // The same record in its array form, where position replaces the names: name, pct, count. The
    // decimal point in -0.0 matters, because the library stores a bare -0 as an integer, and an
    // integer zero has no sign.
    auto from_tree = read_record<BehaviorRate>(Json::parse(R"(["a",-0.0,null])"));
    ASSERT_TRUE(from_tree) << from_tree.error();
    EXPECT_TRUE(std::signbit(*from_tree->pct));
    // A null in the third place still counts as an element, so the length check passes and the
    // count is left empty.
    EXPECT_FALSE(from_tree->count);
}

// Covers the finite half of the rate check. The table's negative rows cover the sign half, and
// neither value used here is negative, so a check for `pct < 0` alone would accept both.
TEST(StatisticsRecords, RateCheckNamesValuesNoTextCanCarry)
{
    // A tree built in code can hold what JSON text cannot.
    Json rate{{"name", "a"}, {"pct", std::numeric_limits<double>::infinity()}};
    // Infinity is above zero and is refused only for not being finite. The message spells it
    // `inf`.
    EXPECT_EQ(read_record<BehaviorRate>(rate).error(), "pct must be finite and non-negative, got inf");
    // Replaces the member in the same tree, so the name stays valid and pct remains the one reason
    // to refuse.
    rate["pct"] = std::numeric_limits<double>::quiet_NaN();
    // Every ordered comparison with NaN is false, so it has to be caught by a test for finiteness,
    // and the message must spell it `NaN`.
    EXPECT_EQ(read_record<BehaviorRate>(rate).error(), "pct must be finite and non-negative, got NaN");
}

} // namespace
} // namespace corvane::analysis
