// How stored rows read back: NULLs, JSON members that are not JSON, orders
// the column admits as NULL, and the array form of a plan import.
#include "roster/tests/roster_fixture.h"

namespace corvane::roster::testing {
namespace {

// One stored state and the single value a command must return for it. setup puts the row in by
// SQL, which allows values the commands would not write, and pointer then picks the value to
// compare out of the reply.
struct RowCase {
    // Becomes part of the test name, so it has to be unique within the list and made of letters,
    // digits and underscores.
    const char* name;
    const char* setup;
    const char* command;
    Json args;
    const char* pointer; // JSON pointer into the reply
    Json expected;
};

class StoredRows : public RosterDatabases, public ::testing::WithParamInterface<RowCase> {};

TEST_P(StoredRows, ReadBackAsTheRecordSays)
{
    const auto& c = GetParam();
    // The student comes first because the setups either update it or add rows that refer to s1.
    exec(false, "INSERT INTO students (id, name) VALUES ('s1', 'Ada');");
    exec(false, c.setup);
    Json reply = ok(c.command, c.args);
    // at with a pointer throws when the path does not exist, so a member missing from the reply
    // fails the test and cannot pass for an expected null. An empty pointer selects the whole
    // reply, which the portrait case uses.
    EXPECT_EQ(reply.at(Json::json_pointer(c.pointer)), c.expected) << reply.dump();
}

// What an unreadable value turns into depends on the field: a write-up or manifest that is not
// JSON reads as null, definition and tag content as an empty object, and a NULL order as 0. A
// scope stored as a blob reads as "", not as the letter its byte spells. "SELECT 1" is a setup
// that changes nothing, for the case where the plain student row is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredRows,
    ::testing::Values(
        RowCase{"write_up_object", R"(UPDATE students SET fba_write_up = '{"b":1,"a":[2]}')", "get_student", {{"id", "s1"}},
                "/fbaWriteUp", Json{{"a", {2}}, {"b", 1}}},
        RowCase{"write_up_prose_reads_null", "UPDATE students SET fba_write_up = 'plain prose'", "get_student", {{"id", "s1"}},
                "/fbaWriteUp", nullptr},
        RowCase{"write_up_json_string", R"(UPDATE students SET compare_write_up = '"quoted"')", "get_student", {{"id", "s1"}},
                "/compareWriteUp", "quoted"},
        RowCase{"optional_columns_null", "SELECT 1", "list_students", Json::object(), "/0/pronouns", nullptr},
        RowCase{"group_null_order_reads_zero", "INSERT INTO groups (id, name, sort_order) VALUES ('g1', 'A', NULL)", "list_groups",
                {{"isDemo", false}}, "/0/order", 0},
        RowCase{"plan_null_sort_order_reads_zero",
                "INSERT INTO planned_observations (id, student_id, student_name, method, sort_order) VALUES ('p1', 's1', 'Ada', 'ABC', NULL)",
                "list_planned_observations_for_student", {{"studentId", "s1"}}, "/0/sortOrder", 0},
        RowCase{"plan_optional_null", "INSERT INTO planned_observations (id, student_id, student_name, method) VALUES ('p1', 's1', 'Ada', 'ABC')",
                "list_planned_observations_all", Json::object(), "/0/deadlineDate", nullptr},
        RowCase{"manifest_not_json_reads_null",
                "INSERT INTO checked_out_observations (token, student_id, label, manifest) VALUES ('t1', 's1', 'L', 'nope')",
                "list_all_checked_out_observations", Json::object(), "/0/manifest", nullptr},
        RowCase{"definition_not_json_reads_empty_object",
                "INSERT INTO student_definitions (id, student_id, scope, content) VALUES ('d1', 's1', 'case', '{oops')",
                "get_student_definitions", {{"studentId", "s1"}, {"scope", nullptr}}, "/0/content", Json::object()},
        RowCase{"definition_scope_blob_reads_empty",
                "INSERT INTO student_definitions (id, student_id, scope, content) VALUES ('d1', 's1', x'41', '{}')",
                "get_student_definitions", {{"studentId", "s1"}}, "/0/scope", ""},
        RowCase{"abc_tags_not_json_reads_empty_object",
                "INSERT INTO student_abc_tags (id, student_id, content) VALUES ('t1', 's1', 'x')", "get_student_abc_tags",
                {{"studentId", "s1"}}, "/0/content", Json::object()},
        RowCase{"portrait_null_content", "INSERT INTO portraits (student_id, content) VALUES ('s1', 'null')", "get_portrait",
                {{"studentId", "s1"}}, "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Like RowCase but without a pointer or an expected value, since the check is that the read is
// refused at all.
struct BrokenRowCase {
    const char* name;
    const char* setup;
    const char* command;
    Json args;
};

class UnreadableRows : public RosterDatabases, public ::testing::WithParamInterface<BrokenRowCase> {};

// One row that does not fit its record fails the whole list; nothing partial.
TEST_P(UnreadableRows, FailTheWholeRead)
{
    const auto& c = GetParam();
    // A readable student is stored before the broken row, so for list_students there is a good row
    // that a partial reply could have returned.
    exec(false, "INSERT INTO students (id, name) VALUES ('s1', 'Ada');");
    exec(false, c.setup);
    Json refusal = refused(c.command, c.args);
    // A partial result would arrive as an array of the rows that did fit. The error has some other
    // JSON form, which the test leaves open.
    EXPECT_FALSE(refusal.is_array()) << refusal;
}

// These are the values that have no fallback. The byte ff never occurs in UTF-8, and CAST to TEXT
// keeps it unchanged. SQLite stores 30.5 and 'first' as they are, because neither converts to a
// whole number. Rooms and figures are JSON documents as a whole, so "nope" leaves nothing to
// return, unlike a write-up, which is one member of a student and reads as null. A blob phase
// fails, although a blob definition scope reads as "".
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableRows,
    ::testing::Values(
        BrokenRowCase{"student_name_not_utf8", "INSERT INTO students (id, name) VALUES ('s2', CAST(x'ff41' AS TEXT))",
                      "list_students", Json::object()},
        BrokenRowCase{"plan_fractional_minutes",
                      "INSERT INTO planned_observations (id, student_id, student_name, method, target_minutes) VALUES ('p1', 's1', 'A', 'ABC', 30.5)",
                      "list_planned_observations_for_student", {{"studentId", "s1"}}},
        BrokenRowCase{"group_text_order", "INSERT INTO groups (id, name, sort_order) VALUES ('g1', 'A', 'first')", "list_groups",
                      {{"isDemo", false}}},
        BrokenRowCase{"room_not_json", "INSERT INTO rooms (id, data) VALUES ('r1', 'nope')", "list_rooms", {{"isDemo", false}}},
        BrokenRowCase{"figure_not_json", "INSERT INTO figures (id, filing_student_id, content) VALUES ('f1', 's1', 'nope')",
                      "list_figures_by_case_file", {{"studentId", "s1"}}},
        BrokenRowCase{"claim_blob", "INSERT INTO student_fba_claims VALUES ('s1', 'Yelling', x'41')", "get_student_fba_claims",
                      {{"studentId", "s1"}}},
        BrokenRowCase{"intervention_blob_phase", "INSERT INTO interventions (id, student_id, phase) VALUES ('i1', 's1', x'41')",
                      "list_interventions_for_student", {{"studentId", "s1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RosterDatabases, PlanImportInArrayFormStoresLikeTheObject)
{
    exec(false, "INSERT INTO students (id, name) VALUES ('s1', 'Ada');");
    // The array has no names, so position decides the field: index 5 is targetMinutes (20), index
    // 8 is daysOfWeek ("M,W") and index 17, the last, is updatedAt. Inserting or reordering a
    // field in the record shifts these.
    Json row = Json::array({"p1", "s1", "Ada", "ABC", "Math", 20, "09:00", nullptr, "M,W", nullptr, nullptr, 3, "planned",
                            nullptr, nullptr, "2026-01-10", "2026-01-01 08:00:00", "2026-01-02 08:00:00"});
    ok("import_planned_observation", {{"observation", row}});
    Json listed = ok("list_planned_observations_for_student", {{"studentId", "s1"}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["targetMinutes"], 20);
    EXPECT_EQ(listed[0]["daysOfWeek"], "M,W");
    // The imported stamp must be kept, not replaced by the time of the import.
    EXPECT_EQ(listed[0]["updatedAt"], "2026-01-02 08:00:00");
    // The row had exactly 18 elements, so one more makes 19. The array form must refuse the
    // surplus and not ignore it, and the wording of the message is part of what is checked.
    row.push_back("extra");
    EXPECT_EQ(refused("import_planned_observation", {{"observation", row}}),
              "invalid args `observation` for command `import_planned_observation`: invalid length 19, expected fewer elements in array");
}

} // namespace
} // namespace corvane::roster::testing
