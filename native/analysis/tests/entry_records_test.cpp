// Observation entries and the rules every analysis record is read by: both
// forms, kinds, byte order of the keys, refusal texts.
#include <gtest/gtest.h>

#include "analysis/observation_records.h"
#include "analysis/reader.h"
#include "analysis/tests/read_cases.h"

namespace corvane::analysis {
namespace {

using testing::as_list;
using testing::as_record;
using testing::ReadCase;

// With no members of its own, the fixture merely hands a row on through GetParam(); a further
// reading rule is covered by adding a row below.
class EntryRecords : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EntryRecords, ReadOrRefuseWithTheExactText) { testing::expect_case(GetParam()); }

// Object keys are read in byte order, whatever their order in the text: with both elapsed and tags
// mistyped, elapsed is refused. The first of two equal keys is read before the second counts as a
// duplicate, so a mistyped first value wins. Missing fields come after that, in declaration order,
// which is why `interval` as a string is refused before the absent text is. In the array form an
// optional field still needs its place: LogEntry reads from five elements with nulls, not from
// one. 1e3 is whole in value but refused for its exponent, as 1000.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryRecords,
    ::testing::Values(
        ReadCase{"log_unknown_keys_skipped", as_record<LogEntry>, R"({"text":"x","id":"1","role":"note","timestamp":"t"})", ""},
        ReadCase{"log_array_with_nulls", as_record<LogEntry>, R"(["x",null,null,null,null])", ""},
        ReadCase{"log_short_array", as_record<LogEntry>, R"(["x"])", "invalid length 1, expected struct LogEntry with 5 elements"},
        ReadCase{"log_long_array", as_record<LogEntry>, R"(["x",null,null,null,null,null])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"interval_whole_float", as_record<LogEntry>, R"({"text":"x","interval":3.0})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"interval_fraction", as_record<LogEntry>, R"({"text":"x","interval":3.5})",
                 "invalid type: floating point `3.5`, expected u32"},
        ReadCase{"interval_exponent", as_record<LogEntry>, R"({"text":"x","interval":1e3})",
                 "invalid type: floating point `1000.0`, expected u32"},
        ReadCase{"interval_negative", as_record<LogEntry>, R"({"text":"x","interval":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"interval_past_u32", as_record<LogEntry>, R"({"text":"x","interval":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"interval_largest_u32", as_record<LogEntry>, R"({"text":"x","interval":4294967295})", ""},
        ReadCase{"interval_negative_zero", as_record<LogEntry>, R"({"text":"x","interval":-0})", ""},
        ReadCase{"required_text_null", as_record<LogEntry>, R"({"text":null})", "invalid type: null, expected a string"},
        ReadCase{"optional_tags_null", as_record<LogEntry>, R"({"text":"x","tags":null})", ""},
        ReadCase{"tags_object", as_record<LogEntry>, R"({"text":"x","tags":{}})", "invalid type: map, expected a sequence"},
        ReadCase{"tag_not_text", as_record<LogEntry>, R"({"text":"x","tags":["a",true]})",
                 "invalid type: boolean `true`, expected a string"},
        ReadCase{"keys_case_sensitive", as_record<LogEntry>, R"({"text":"x","WallSec":"late"})", ""},
        ReadCase{"mistyped_before_missing", as_record<LogEntry>, R"({"interval":"3"})",
                 "invalid type: string \"3\", expected u32"},
        ReadCase{"first_mistyped_in_byte_order", as_record<LogEntry>, R"({"tags":1,"elapsed":"x","text":"a"})",
                 "invalid type: string \"x\", expected f64"},
        ReadCase{"text_escaped_in_refusal", as_record<LogEntry>, R"({"text":"a","interval":"q\"\\\n"})",
                 "invalid type: string \"q\\\"\\\\\\n\", expected u32"},
        ReadCase{"duplicate_key", as_record<LogEntry>, R"({"text":"a","text":"b"})", "duplicate field `text`"},
        ReadCase{"duplicate_before_later_key", as_record<LogEntry>, R"({"wallSec":"late","text":"a","text":"b"})",
                 "duplicate field `text`"},
        ReadCase{"first_of_duplicates_read_first", as_record<LogEntry>, R"({"text":1,"text":"b"})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"duplicate_unknown_key_skipped", as_record<LogEntry>, R"({"text":"a","id":1,"id":2})", ""},
        ReadCase{"record_as_text", as_record<LogEntry>, R"("x")", "invalid type: string \"x\", expected struct LogEntry"},
        ReadCase{"record_as_number", as_record<LogEntry>, "-2.5", "invalid type: floating point `-2.5`, expected struct LogEntry"},
        ReadCase{"list_element_null", as_list<LogEntry>, R"([null])", "invalid type: null, expected struct LogEntry"},
        ReadCase{"list_mixed_forms", as_list<LogEntry>, R"([{"text":"a"},["b",1,["t"],2.5,3]])", ""},
        ReadCase{"list_as_object", as_list<LogEntry>, R"({"text":"a"})", "invalid type: map, expected a sequence"},
        ReadCase{"list_second_element_fails", as_list<LogEntry>, R"([{"text":"a"},{}])", "missing field `text`"},
        ReadCase{"abc_without_behaviors", as_record<AbcEntry>, R"({"id":"e1"})", "missing field `behaviors`"},
        ReadCase{"abc_stored_form", as_record<AbcEntry>,
                 R"({"id":"e","timestamp":"t","behaviors":[],"behaviorDefinitionIds":["d"],"antecedent":null,
                     "consequence":{"tagIds":["x"]},"source":"phone","draft":true})",
                 ""},
        ReadCase{"abc_tag_as_text", as_record<AbcEntry>, R"({"behaviors":[],"antecedent":"x"})",
                 "invalid type: string \"x\", expected struct AbcTag"},
        ReadCase{"abc_short_array", as_record<AbcEntry>, R"([[],null,null,null,null,null,null])",
                 "invalid length 7, expected struct AbcEntry with 8 elements"},
        ReadCase{"observer_note_has_no_interval", as_record<ObserverNote>, R"({"text":"a","interval":"late"})", ""},
        ReadCase{"observer_note_short_array", as_record<ObserverNote>, R"(["a",1,2])",
                 "invalid length 3, expected struct ObserverNote with 4 elements"},
        ReadCase{"duration_open_episode", as_record<DurationEntry>, R"({"behaviorName":"b","startElapsed":3,"endElapsed":null})", ""},
        ReadCase{"duration_start_null", as_record<DurationEntry>, R"({"behaviorName":"b","startElapsed":null})",
                 "invalid type: null, expected f64"},
        ReadCase{"duration_missing_in_declaration_order", as_record<DurationEntry>, R"({"duration":4})",
                 "missing field `behaviorName`"},
        ReadCase{"latency_no_response", as_record<LatencyEntry>,
                 R"({"behaviorName":"","latency":null,"noResponse":true,"responseElapsed":null})", ""},
        ReadCase{"latency_without_flag", as_record<LatencyEntry>, R"({"behaviorName":"b"})", "missing field `noResponse`"},
        ReadCase{"latency_flag_null", as_record<LatencyEntry>, R"({"behaviorName":"b","noResponse":null})",
                 "invalid type: null, expected a boolean"},
        ReadCase{"latency_index_negative", as_record<LatencyEntry>, R"({"behaviorName":"b","noResponse":false,"behaviorIndex":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"latency_seven_elements", as_record<LatencyEntry>, R"(["b",1,false,0,1,2,3])",
                 "invalid length 7, expected struct LatencyEntry with 8 elements"},
        ReadCase{"latency_nine_elements", as_record<LatencyEntry>, R"(["b",1,false,0,1,2,3,"t",null])",
                 "invalid length 9, expected fewer elements in array"},
        ReadCase{"activity_span_without_activity", as_record<ActivityLogEntry>, R"({"text":"x"})", "missing field `activity`"},
        ReadCase{"activity_set_id_only", as_record<ActivitySetEntry>, R"({"id":"large-group"})", ""}),
    testing::case_name);

// The rows above name no expected values, so this test checks what arrives in the members.
// LogEntry has five fields; timestamp, role and activity are not among them and are skipped
// without a refusal.
TEST(EntryRecords, KeepTheValuesOfTheKeysTheyDeclare)
{
    // elapsed is given as a whole number but its member is a double, which takes any number, so 12
    // arrives as 12.0. The reverse does not hold: interval, a u32, would refuse 3.0.
    auto note = read_record_text<LogEntry>(
        R"({"text":"Left seat","tags":["t1"],"elapsed":12,"interval":3,"timestamp":"t","role":"note","activity":"a"})");
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->text, "Left seat");
    // An optional that holds nothing is unequal to any plain value, so this comparison needs no
    // check for a value first.
    EXPECT_EQ(note->interval, 3u);
    EXPECT_EQ(note->tags, std::vector<std::string>{"t1"});
    // Dereferencing an empty optional is undefined behaviour, so a lost value must stop the test
    // before the next line.
    ASSERT_TRUE(note->elapsed);
    EXPECT_EQ(*note->elapsed, 12.0);
    // wallSec is not in the text, and an absent optional field holds no value rather than 0.
    EXPECT_FALSE(note->wall_sec);

    // An empty object and a null differ here: `{}` is an AbcTag that is present with nothing in
    // it, while `null` is no AbcTag at all. This record goes through the tree reader, the one
    // above through the text reader.
    auto abc = read_record<AbcEntry>(Json::parse(R"({"behaviors":["Out of seat"],"antecedent":{},"consequence":null})"));
    ASSERT_TRUE(abc) << abc.error();
    ASSERT_TRUE(abc->antecedent);
    // The tags and text of an AbcTag are both optional, so `{}` is complete and leaves each
    // without a value.
    EXPECT_FALSE(abc->antecedent->tags);
    EXPECT_FALSE(abc->antecedent->text);
    EXPECT_FALSE(abc->consequence);
}

// The array form has no keys, so declaration order alone gives an element its meaning. Moving a
// field in the schema of LatencyEntry would change what existing arrays say, and this test would
// fail.
TEST(EntryRecords, ReadTheSameFromTheArrayForm)
{
    // By position: behaviorName, latency, noResponse, behaviorIndex, trialNumber, promptElapsed,
    // responseElapsed, timestamp. All eight have to be there; seven elements are refused even
    // though most fields are optional.
    auto from_array = read_record_text<LatencyEntry>(R"(["b",2.5,false,1,4,10,12.5,"2025-03-04T10:00:00Z"])");
    // The same values under their keys, given in the reverse of declaration order, which makes no
    // difference to the object form.
    auto from_object = read_record_text<LatencyEntry>(
        R"({"timestamp":"2025-03-04T10:00:00Z","responseElapsed":12.5,"promptElapsed":10,"trialNumber":4,
            "behaviorIndex":1,"noResponse":false,"latency":2.5,"behaviorName":"b"})");
    // Both results are dereferenced below, so a refusal of either has to end the test here.
    ASSERT_TRUE(from_array && from_object);
    EXPECT_EQ(from_array->behavior_name, from_object->behavior_name);
    EXPECT_EQ(from_array->latency, from_object->latency);
    EXPECT_EQ(from_array->behavior_index, from_object->behavior_index);
    // Two empty optionals compare equal, so matching the two forms does not by itself show that a
    // value arrived. The literals do: 4 is the fifth element, and 10, the sixth, arrives as the
    // double 10.0.
    EXPECT_EQ(from_array->trial_number, 4u);
    EXPECT_EQ(from_array->prompt_elapsed, 10.0);
    EXPECT_EQ(from_array->timestamp, from_object->timestamp);
}

} // namespace
} // namespace corvane::analysis
