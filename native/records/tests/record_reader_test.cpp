// The record reader refuses JSON with the exact texts callers see, for the
// object and the array form, from the one field list of each record.
#include <gtest/gtest.h>

#include "records/record.h"
#include "roster/roster_records.h"

namespace {

using corvane::records::from_json;
using corvane::records::Json;
using corvane::records::UnknownKeys;
using corvane::roster::PlannedObservation;
using corvane::roster::Student;

// The object form with all 18 fields present, the absent ones as explicit nulls. The cases below
// change one or two keys of it, so a refusal can be traced to that change.
Json full_plan()
{
    return Json::parse(R"({"id":"p1","studentId":"s1","studentName":"Ada","method":"PARTIAL_INTERVAL",
        "activity":"Math","targetMinutes":20,"timeOfDay":"09:00","timeEnd":null,"daysOfWeek":"M,W",
        "scheduledDate":null,"rationale":null,"sortOrder":3,"status":"planned","completedSessionId":null,
        "calendarEventId":null,"deadlineDate":"2026-01-10","createdAt":"2026-01-01 08:00:00",
        "updatedAt":"2026-01-02 08:00:00"})");
}

// The same values by position instead of by key: index 5 is targetMinutes and index 11 is
// sortOrder. Change it together with full_plan, because ArrayFormReadsLikeTheObject compares the
// two records read from them.
Json plan_as_array()
{
    return Json::parse(R"(["p1","s1","Ada","PARTIAL_INTERVAL","Math",20,"09:00",null,"M,W",null,null,3,
        "planned",null,null,"2026-01-10","2026-01-01 08:00:00","2026-01-02 08:00:00"])");
}

// Takes the object by value, so each case edits its own copy. A key that exists is replaced, as
// with `status`, and a new one is added, as with `addToCalendar`.
Json with(Json base, const std::string& key, Json value)
{
    base[key] = std::move(value);
    return base;
}

Json without(Json base, std::initializer_list<const char*> keys)
{
    // Erasing a key that is not there does nothing, so a misspelt key would leave the input whole
    // and the case would fail on its expected refusal.
    for (auto* k : keys) base.erase(k);
    return base;
}

// Reads `input` as R and checks it is accepted (empty `error`) or refused
// with exactly `error`.
template <class R>
void expect_read(const Json& input, const std::string& error)
{
    auto read = from_json<R>(input);
    if (error.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error();
    } else {
        // Stops here when the input was accepted, because the next line may ask for the error only
        // if there is one.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), error);
    }
}

struct ReaderCase {
    // Becomes part of the GoogleTest name through the generator at the end of each suite, so it
    // holds letters, digits and underscores only and is unique within its suite.
    const char* name;
    Json input;
    std::string error; // empty: accepted
};

class PlannedObservationReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(PlannedObservationReader, AcceptsOrRefusesWithTheCallersText)
{
    expect_read<PlannedObservation>(GetParam().input, GetParam().error);
}

// Cuts from the end or pads with nulls until `n` elements remain: 17 drops updatedAt, and 19 adds
// one null after it.
Json array_with(std::size_t n)
{
    Json a = plan_as_array();
    while (a.size() > n) a.erase(a.size() - 1);
    while (a.size() < n) a.push_back(nullptr);
    return a;
}

// With both `id` and `status` missing, `id` is reported because the field order decides. 30.0 is
// refused like 30.5, since the number's JSON type counts and not its fraction.
// 18446744073709551615 is 2^64 - 1, an integer beyond the signed 64-bit range, so the text says
// invalid value rather than invalid type. An array that is too short and one that is too long get
// different texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannedObservationReader,
    ::testing::Values(
        ReaderCase{"whole_object", full_plan(), ""},
        ReaderCase{"extra_member_skipped", with(full_plan(), "addToCalendar", true), ""},
        ReaderCase{"optional_absent", without(full_plan(), {"targetMinutes", "activity"}), ""},
        ReaderCase{"missing_status", without(full_plan(), {"status"}), "missing field `status`"},
        ReaderCase{"first_missing_in_field_order", without(full_plan(), {"status", "id"}), "missing field `id`"},
        ReaderCase{"status_null", with(full_plan(), "status", nullptr), "invalid type: null, expected a string"},
        ReaderCase{"fractional_minutes", with(full_plan(), "targetMinutes", 30.5),
                 "invalid type: floating point `30.5`, expected i64"},
        ReaderCase{"whole_float_minutes", with(full_plan(), "targetMinutes", 30.0),
                 "invalid type: floating point `30.0`, expected i64"},
        ReaderCase{"text_minutes", with(full_plan(), "targetMinutes", "30"),
                 "invalid type: string \"30\", expected i64"},
        ReaderCase{"huge_sort_order", with(full_plan(), "sortOrder", 18446744073709551615ull),
                 "invalid value: integer `18446744073709551615`, expected i64"},
        ReaderCase{"number_for_text", with(full_plan(), "method", 7), "invalid type: integer `7`, expected a string"},
        ReaderCase{"bool_for_text", with(full_plan(), "activity", true),
                 "invalid type: boolean `true`, expected a string"},
        ReaderCase{"array_for_text", with(full_plan(), "activity", Json::array()),
                 "invalid type: sequence, expected a string"},
        ReaderCase{"eighteen_elements", plan_as_array(), ""},
        ReaderCase{"empty_array", Json::array(),
                 "invalid length 0, expected struct PlannedObservation with 18 elements"},
        ReaderCase{"seventeen_elements", array_with(17),
                 "invalid length 17, expected struct PlannedObservation with 18 elements"},
        ReaderCase{"nineteen_elements", array_with(19), "invalid length 19, expected fewer elements in array"},
        ReaderCase{"array_fraction", [] { Json a = plan_as_array(); a[5] = 1.5; return a; }(),
                 "invalid type: floating point `1.5`, expected i64"},
        ReaderCase{"string_value", Json("plan"), "invalid type: string \"plan\", expected struct PlannedObservation"},
        ReaderCase{"null_value", Json(nullptr), "invalid type: null, expected struct PlannedObservation"},
        ReaderCase{"number_value", Json(4), "invalid type: integer `4`, expected struct PlannedObservation"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the records through to_json, so a swapped position in the array form shows up as a
// difference under some key.
TEST(PlannedObservationReader, ArrayFormReadsLikeTheObject)
{
    auto from_object = from_json<PlannedObservation>(full_plan());
    auto from_array = from_json<PlannedObservation>(plan_as_array());
    ASSERT_TRUE(from_object && from_array);
    EXPECT_EQ(corvane::records::to_json(*from_object), corvane::records::to_json(*from_array));
    // Checked against literals too, since two equal records could both have been read wrongly.
    EXPECT_EQ(from_array->target_minutes, 20);
    EXPECT_EQ(from_array->sort_order, 3);
    EXPECT_FALSE(from_array->time_end.has_value());
}

// Four keys are enough for a student to be accepted; the cases below add an optional key or take
// one of these away.
Json minimal_student()
{
    return Json{{"id", "s1"}, {"name", "Ada"}, {"createdAt", "2026-01-01 08:00:00"}, {"updatedAt", "2026-01-01 08:00:00"}};
}

class StudentReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StudentReader, AcceptsOrRefusesWithTheCallersText)
{
    expect_read<Student>(GetParam().input, GetParam().error);
}

// `interventions` is skipped as an unknown key, while `fbaWriteUp` is a known one that takes any
// JSON value, here plain text. The short array has 2 of the 14 elements, and the refusal names
// both the length and the expected count.
INSTANTIATE_TEST_SUITE_P(
    Cases, StudentReader,
    ::testing::Values(
        ReaderCase{"minimal", minimal_student(), ""},
        ReaderCase{"interventions_ignored", with(minimal_student(), "interventions", Json::array()), ""},
        ReaderCase{"missing_updated_at", without(minimal_student(), {"updatedAt"}), "missing field `updatedAt`"},
        ReaderCase{"missing_name_before_updated_at", without(minimal_student(), {"updatedAt", "name"}),
                    "missing field `name`"},
        ReaderCase{"group_order_fraction", with(minimal_student(), "groupOrder", 3.5),
                    "invalid type: floating point `3.5`, expected i64"},
        ReaderCase{"group_order_text", with(minimal_student(), "groupOrder", "3"),
                    "invalid type: string \"3\", expected i64"},
        ReaderCase{"group_order_integer", with(minimal_student(), "groupOrder", 3), ""},
        ReaderCase{"write_up_any_value", with(minimal_student(), "fbaWriteUp", "prose"), ""},
        ReaderCase{"quote_in_text_escaped", with(minimal_student(), "school", 1),
                    "invalid type: integer `1`, expected a string"},
        ReaderCase{"short_array", Json::array({"s1", "Ada"}),
                    "invalid length 2, expected struct Student with 14 elements"},
        ReaderCase{"boolean_value", Json(false), "invalid type: boolean `false`, expected struct Student"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StudentReader, KeepsValuesAndTreatsNullAsAbsent)
{
    Json input = minimal_student();
    input["groupOrder"] = 3;
    // An explicit null must read the same as a missing key, as an empty optional.
    input["school"] = nullptr;
    // Given as b then a, but expected back as a then b: the JSON object keeps its keys sorted, so
    // the stored text does not depend on the order of the input.
    input["fbaWriteUp"] = Json{{"b", 1}, {"a", 2}};
    auto read = from_json<Student>(input);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->group_order, 3);
    EXPECT_FALSE(read->school.has_value());
    ASSERT_TRUE(read->fba_write_up.has_value());
    EXPECT_EQ(corvane::records::json_column_text(*read->fba_write_up), R"({"a":2,"b":1})");
}

// Unknown keys are skipped by default, as `extra_member_skipped` shows; with Refuse the first
// check to fail is the extra key `colour`, and the text lists the known keys in field order.
TEST(RecordReader, RefusesUnknownKeysWhenAskedTo)
{
    auto read = from_json<corvane::roster::StudentAbcTags>(
        Json{{"id", "t"}, {"studentId", "s"}, {"content", Json::object()}, {"colour", "red"}}, UnknownKeys::Refuse);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "unknown field `colour`, expected one of `id`, `studentId`, `content`");
}

TEST(RecordReader, WritesEveryKeyWithNullForAbsentValues)
{
    auto read = from_json<Student>(minimal_student());
    ASSERT_TRUE(read);
    Json out = corvane::records::to_json(*read);
    // The 4 given keys plus the 10 named below, which are written as null instead of being left
    // out.
    EXPECT_EQ(out.size(), 14u);
    for (const char* key : {"school", "teacher", "grade", "notes", "pronouns", "groupId", "groupOrder", "archivedAt",
                            "fbaWriteUp", "compareWriteUp"})
        EXPECT_TRUE(out.at(key).is_null()) << key;
    // The first 30 characters end inside the second key, enough to show that the output is sorted
    // by key and not by field order.
    EXPECT_EQ(out.dump().substr(0, 30), R"({"archivedAt":null,"compareWri)");
}

} // namespace
