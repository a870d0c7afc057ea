// Each roster command fails in its own form: a CommandError object for the
// student commands and the planned-observation import, a plain text for the
// rest, and the command layer's text for arguments it cannot read.
#include <fmt/format.h>

#include "app/all_commands.h"
#include "roster/tests/roster_fixture.h"

namespace corvane::roster::testing {
namespace {

// Checks what a failing roster command sends back, by running calls through the fixture's
// dispatcher and comparing the whole rejection value. A table of cases drives one parameterized
// test: each case may prepare the live database with SQL, then names a command, its arguments and
// the exact rejection. A second test marks the live database unavailable and tells apart the
// commands that look at their arguments first from those that look at the database first. The last
// test uses no fixture, because it needs a state registry in which nothing has been registered.
struct ErrorCase {
    // Becomes the last part of the generated test's name, so it must be unique in the table and
    // hold only ASCII letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    const char* setup; // SQL run on the live database first, or null
    const char* command;
    // Nested braces become an object only when every element is a pair that starts with a string;
    // otherwise they become an array. So {{"id", "s9"}} is the object {"id": "s9"}, while {"s1",
    // ""} in the participants case is an array of two strings. Use Json::object() or Json::array()
    // where the value is empty.
    Json args;
    // Holds either an object from command_error or a bare string. The two never compare equal, so
    // a command that answers with the right words in the wrong form still fails its case.
    Json rejection;
};

// Builds the complete object a student command rejects with. It is compared as a whole, so a
// further key in the reply would fail the case as surely as a different code or message.
Json command_error(const char* code, const char* message) { return Json{{"code", code}, {"message", message}}; }

// Rows for the cases that need something to collide with or to change. The null name case depends
// on 's1' being there: an UPDATE that matches no row breaks no NOT NULL constraint. The student is
// in no group, and the inserts leave all other columns to the table.
const char* kStudentAndGroup =
    "INSERT INTO groups (id, name) VALUES ('g1', 'Reading');"
    "INSERT INTO students (id, name) VALUES ('s1', 'Ada');";

// Gives a planned observation that is complete enough to be read but cannot be stored. Used
// unchanged it gets past argument reading and fails on the foreign key; with "status" erased it is
// stopped earlier, by the command layer's missing field text.
Json plan_record()
{
    // No setup inserts a student 'ghost', and that alone makes the import fail. Keep the other
    // fields readable, or the unknown student case would end in an argument error and no longer
    // reach the database.
    return Json{{"id", "p1"}, {"studentId", "ghost"}, {"studentName", "Ada"}, {"method", "ABC"}, {"sortOrder", 0},
                {"status", "planned"}, {"createdAt", "2026-01-01 00:00:00"}, {"updatedAt", "2026-01-01 00:00:00"}};
}

// Takes the parameter through WithParamInterface and not TestWithParam, since the fixture already
// brings in the GoogleTest base class and a second copy of it would be ambiguous.
class ErrorForms : public RosterDatabases, public ::testing::WithParamInterface<ErrorCase> {};

// Runs once for each case, with SetUp building new databases each time, so rows from one case
// can't reach another and the order of the table has no effect on results.
TEST_P(ErrorForms, RejectsInTheCommandsOwnForm)
{
    const auto& c = GetParam();
    // The setup goes in as plain SQL, past the checks the commands make. That is how a group_order
    // of 2.5 gets into a row for the unreadable row cases, although update_student refuses the
    // same value.
    if (c.setup) exec(false, c.setup);
    // refused() reports a failure of its own if the call resolves, so a command that wrongly
    // succeeds shows up even before the values are compared.
    EXPECT_EQ(refused(c.command, c.args), c.rejection);
}

// Many cases without setup name rows that don't exist, which pins the order of checks. The
// participants case files under 's1', absent from the database, and must still get the text about
// empty strings, not a foreign key failure. The empty filing case also lacks participants, yet the
// filing fault must be the one reported. Adding setup or filling in such arguments would weaken
// these cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorForms,
    ::testing::Values(
        // Student commands: CommandError objects.
        ErrorCase{"create_student_duplicate", kStudentAndGroup, "create_student", {{"id", "s1"}, {"name", "Other"}},
                  command_error("ConstraintViolation", "UNIQUE constraint failed: students.id")},
        ErrorCase{"create_student_unknown_group", nullptr, "create_student", {{"id", "s2"}, {"name", "B"}, {"groupId", "nope"}},
                  command_error("ConstraintViolation", "FOREIGN KEY constraint failed")},
        ErrorCase{"update_student_not_object", nullptr, "update_student", {{"id", "s1"}, {"updates", Json::array()}},
                  command_error("Other", "updates must be a JSON object")},
        ErrorCase{"update_student_nothing_known", kStudentAndGroup, "update_student",
                  {{"id", "s1"}, {"updates", {{"id", "x"}, {"createdAt", "y"}, {"colour", 1}}}},
                  command_error("Other", "update_student: no recognized fields in updates")},
        ErrorCase{"update_student_null_name", kStudentAndGroup, "update_student", {{"id", "s1"}, {"updates", {{"name", nullptr}}}},
                  command_error("ConstraintViolation", "NOT NULL constraint failed: students.name")},
        ErrorCase{"update_student_fractional_group_order", kStudentAndGroup, "update_student",
                  {{"id", "s1"}, {"updates", {{"groupOrder", 2.5}}}},
                  command_error("Other", "`groupOrder` must be a whole number or null, not floating point `2.5`. Send it as an integer.")},
        ErrorCase{"update_student_text_group_order", kStudentAndGroup, "update_student",
                  {{"id", "s1"}, {"updates", {{"groupOrder", "3"}}}},
                  command_error("Other", "`groupOrder` must be a whole number or null, not string \"3\". Send it as an integer.")},
        ErrorCase{"get_student_unreadable_row", "INSERT INTO students (id, name, group_order) VALUES ('s9', 'Z', 2.5);",
                  "get_student", {{"id", "s9"}},
                  command_error("SerializationError", "Invalid column type Real at index: 8, name: group_order")},
        ErrorCase{"list_students_unreadable_row", "INSERT INTO students (id, name, group_order) VALUES ('s9', 'Z', 2.5);",
                  "list_students", Json::object(),
                  command_error("SerializationError", "Invalid column type Real at index: 8, name: group_order")},
        ErrorCase{"import_student_unknown_group", nullptr, "import_student",
                  {{"student", {{"id", "s3"}, {"name", "C"}, {"groupId", "nope"}, {"createdAt", "a"}, {"updatedAt", "b"}}}},
                  command_error("ConstraintViolation", "FOREIGN KEY constraint failed")},
        ErrorCase{"import_plan_unknown_student", nullptr, "import_planned_observation", {{"observation", plan_record()}},
                  command_error("ConstraintViolation", "FOREIGN KEY constraint failed")},
        // Argument errors: the command layer's text, before any database work.
        ErrorCase{"create_student_fractional_order", nullptr, "create_student", {{"id", "s2"}, {"name", "B"}, {"groupOrder", 1.5}},
                  "invalid args `groupOrder` for command `create_student`: invalid type: floating point `1.5`, expected i64"},
        ErrorCase{"import_student_missing_updated_at", nullptr, "import_student",
                  {{"student", {{"id", "s3"}, {"name", "C"}, {"createdAt", "a"}}}},
                  "invalid args `student` for command `import_student`: missing field `updatedAt`"},
        ErrorCase{"import_plan_missing_status", nullptr, "import_planned_observation",
                  {{"observation", [] { Json p = plan_record(); p.erase("status"); return p; }()}},
                  "invalid args `observation` for command `import_planned_observation`: missing field `status`"},
        ErrorCase{"import_plan_short_array", nullptr, "import_planned_observation", {{"observation", Json::array({"p1"})}},
                  "invalid args `observation` for command `import_planned_observation`: invalid length 1, expected struct "
                  "PlannedObservation with 18 elements"},
        ErrorCase{"list_groups_without_is_demo", nullptr, "list_groups", Json::object(),
                  "invalid args `isDemo` for command `list_groups`: command list_groups missing required key isDemo"},
        ErrorCase{"list_rooms_null_is_demo", nullptr, "list_rooms", {{"isDemo", nullptr}},
                  "invalid args `isDemo` for command `list_rooms`: invalid type: null, expected a boolean"},
        ErrorCase{"list_students_text_is_demo", nullptr, "list_students", {{"isDemo", "yes"}},
                  "invalid args `isDemo` for command `list_students`: invalid type: string \"yes\", expected a boolean"},
        // Everything else: plain texts.
        ErrorCase{"update_group_not_object", nullptr, "update_group", {{"id", "g1"}, {"updates", nullptr}, {"isDemo", false}},
                  "updates must be a JSON object"},
        ErrorCase{"update_group_text_order", kStudentAndGroup, "update_group",
                  {{"id", "g1"}, {"updates", {{"order", "2"}}}, {"isDemo", false}},
                  "`order` must be a whole number or null, not string \"2\". Send it as an integer."},
        ErrorCase{"create_group_duplicate", kStudentAndGroup, "create_group", {{"id", "g1"}, {"name", "X"}, {"isDemo", false}},
                  "UNIQUE constraint failed: groups.id"},
        ErrorCase{"create_room_not_object", nullptr, "create_room", {{"id", "r1"}, {"data", "room"}, {"isDemo", false}},
                  "data must be a JSON object"},
        ErrorCase{"update_room_stored_array", "INSERT INTO rooms (id, data) VALUES ('r1', '[1,2]');", "update_room",
                  {{"id", "r1"}, {"updates", {{"notes", "x"}}}, {"isDemo", false}}, "stored room data is not a JSON object"},
        ErrorCase{"create_intervention_unknown_student", nullptr, "create_intervention",
                  {{"id", "i1"}, {"studentId", "ghost"}, {"phase", "CICO"}}, "FOREIGN KEY constraint failed"},
        ErrorCase{"update_intervention_not_object", nullptr, "update_intervention", {{"id", "i1"}, {"updates", Json::array()}},
                  "updates must be a JSON object"},
        ErrorCase{"save_portrait_unknown_student", nullptr, "save_portrait", {{"studentId", "ghost"}, {"content", Json::object()}},
                  "FOREIGN KEY constraint failed"},
        ErrorCase{"save_figure_not_object", nullptr, "save_figure", {{"figure", "f"}}, "figure.id must be a non-empty string"},
        ErrorCase{"save_figure_empty_filing", nullptr, "save_figure", {{"figure", {{"id", "f1"}, {"filingStudentId", ""}}}},
                  "figure.filingStudentId must be a non-empty string"},
        ErrorCase{"save_figure_no_participants", nullptr, "save_figure", {{"figure", {{"id", "f1"}, {"filingStudentId", "s1"}}}},
                  "figure.participantStudentIds must be an array"},
        ErrorCase{"save_figure_bad_participant", nullptr, "save_figure",
                  {{"figure", {{"id", "f1"}, {"filingStudentId", "s1"}, {"participantStudentIds", {"s1", ""}}}}},
                  "figure.participantStudentIds must contain only non-empty strings"},
        ErrorCase{"update_plan_fractional_minutes", nullptr, "update_planned_observation",
                  {{"id", "p1"}, {"updates", {{"targetMinutes", 30.5}}}},
                  "`targetMinutes` must be a whole number or null, not floating point `30.5`. Send it as an integer."},
        ErrorCase{"update_plan_text_sort_order", nullptr, "update_planned_observation",
                  {{"id", "p1"}, {"updates", {{"sortOrder", "first"}}}},
                  "`sortOrder` must be a whole number or null, not string \"first\". Send it as an integer."},
        ErrorCase{"create_plan_unknown_student", nullptr, "create_planned_observation",
                  {{"id", "p1"}, {"studentId", "ghost"}, {"studentName", "A"}, {"method", "ABC"}}, "FOREIGN KEY constraint failed"},
        ErrorCase{"checkout_status_case", nullptr, "update_checked_out_status", {{"token", "t1"}, {"status", "Returned"}},
                  "invalid checkout status: Returned"},
        ErrorCase{"checkout_unknown_student", nullptr, "create_checked_out_observation",
                  {{"token", "t1"}, {"studentId", "ghost"}, {"label", "L"}, {"manifest", nullptr}}, "FOREIGN KEY constraint failed"},
        ErrorCase{"definition_missing_scope", nullptr, "set_student_definition", {{"id", "d1"}, {"studentId", "s1"}, {"content", 1}},
                  "invalid args `scope` for command `set_student_definition`: command set_student_definition missing required key scope"},
        ErrorCase{"abc_tags_unknown_student", nullptr, "set_student_abc_tags", {{"id", "t1"}, {"studentId", "ghost"}, {"content", 1}},
                  "FOREIGN KEY constraint failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// While a restore has marked the live database unavailable, live calls get
// the text in their command's form and the demo database keeps working.
TEST_F(RosterDatabases, UnavailableLiveDatabaseAnswersInEachForm)
{
    // The mark is set on this test's own DbState, which SetUp creates anew, so it needs no undoing
    // afterwards.
    db::set_database_unavailable(*state_, "A restore is in progress. Try again when it has finished.");
    // Without isDemo the call goes to the live database. The parentheses around the expected
    // object keep the preprocessor from splitting EXPECT_EQ's arguments at the commas inside the
    // braces.
    EXPECT_EQ(refused("list_students"), (Json{{"code", "Unavailable"}, {"message", "A restore is in progress. Try again when it has finished."}}));
    // isDemo has to be sent here: list_groups rejects a call without it as an argument error,
    // which would hide the unavailable text.
    EXPECT_EQ(refused("list_groups", {{"isDemo", false}}), "A restore is in progress. Try again when it has finished.");
    EXPECT_EQ(refused("get_student_fba_claims", {{"studentId", "s1"}}), "A restore is in progress. Try again when it has finished.");
    // The shape of `updates` is checked before a database is chosen for groups.
    EXPECT_EQ(refused("update_group", {{"id", "g"}, {"updates", Json::array()}, {"isDemo", false}}), "updates must be a JSON object");
    // The reverse order holds for students: the same array for updates gets "Unavailable" here,
    // while with the database available it gets code "Other" and the text about a JSON object.
    EXPECT_EQ(refused("update_student", {{"id", "s"}, {"updates", Json::array()}})["code"], "Unavailable");
    // The demo file is migrated but given no rows, so an empty array shows that the demo database
    // was really read.
    EXPECT_EQ(ok("list_students", {{"isDemo", true}}), Json::array());
    EXPECT_EQ(ok("list_groups", {{"isDemo", true}}), Json::array());
}

} // namespace
} // namespace corvane::roster::testing

namespace corvane::roster::testing {
namespace {

// Before the databases open (or in a recovery process) no DbState exists:
// every roster command answers with the missing-state text, whatever it was
// sent, under the name its state parameter has.
TEST(RosterWithoutDatabase, AnswersStateNotManaged)
{
    struct Case {
        const char* command;
        // The state parameter's name as the reply must quote it: "db" for the group and room
        // commands in the list, "state" for the other three.
        const char* key;
    };
    // Stays empty on purpose; the fixture's SetUp would have put a DbState into its registry.
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    for (const Case& c : {Case{"list_students", "state"}, Case{"import_planned_observation", "state"},
                          Case{"set_student_fba_claim", "state"}, Case{"list_groups", "db"}, Case{"update_room", "db"}}) {
        // A new recorder for each command, because only() is meant for a single reply.
        corvane::testing::CallRecorder recorder;
        // The text flag is a deliberate second fault. With a database, list_students rejects it as
        // an invalid type, so getting the state text shows that the state is looked up before the
        // arguments are read. Dispatch must still return true, as a refused call counts as
        // handled, and the assertion stops the test before a missing reply is read.
        ASSERT_TRUE(commands::dispatch_command({states, events, context}, recorder.call(c.command, Json{{"isDemo", "not a flag"}})));
        auto reply = recorder.only();
        EXPECT_FALSE(reply.ok);
        // The reply is a bare string even for list_students, whose own failures are objects. For
        // list_groups it begins "state not managed for field `db` on command `list_groups`".
        EXPECT_EQ(reply.value, fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                                           "using this command",
                                           c.key, c.command));
    }
}

} // namespace
} // namespace corvane::roster::testing
