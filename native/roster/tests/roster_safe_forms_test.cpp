// The rules that keep stored records sound: a definition or tag set saved
// under an id in use moves whole to the new student, a room keeps its
// identity, integer members stay integers, and a
// stored JSON member that cannot be read is not wiped by a save that did not
// change it (and is logged without its content).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/log_capture.h"
#include "roster/tests/roster_fixture.h"

namespace corvane::roster::testing {
namespace {

// Gives each test two students in the live database, so a record can be moved from s1 to s2 or be
// compared between them.
class SafeForms : public RosterDatabases {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the insert needs the database it prepares.
        RosterDatabases::SetUp();
        exec(false, "INSERT INTO students (id, name) VALUES ('s1', 'Ada'), ('s2', 'Bob');");
    }
};

// One family of records that are saved under an id chosen by the caller. The families share one
// test body, so they need the same shape: a save command, a list command by studentId, and a table
// with id, student_id and content columns.
struct OwnedIdCase {
    const char* name;
    const char* command;
    const char* list;  // the reading command of the family
    const char* table;
    Json first;  // saved for s1
    Json second; // the same id for s2
};

// Runs the id rule once per family, on top of the two students from SafeForms.
class OwnedIds : public SafeForms, public ::testing::WithParamInterface<OwnedIdCase> {};

TEST_P(OwnedIds, AnIdInUseKeepsItsRowAndMovesToTheNewStudent)
{
    const auto& c = GetParam();
    ok(c.command, c.first);
    EXPECT_TRUE(ok(c.command, c.second).is_null());
    // One string checks three things: the count 1, the student s2 and the content {"v":9} are
    // joined to 1s2{"v":9}. A second row would make it start with 2, and a row that kept its old
    // student would show s1.
    EXPECT_EQ(text(false, std::string("SELECT COUNT(*) || student_id || content FROM ") + c.table), R"(1s2{"v":9})");
    // The old student must no longer list the record, otherwise it would belong to two students at
    // once.
    EXPECT_EQ(ok(c.list, {{"studentId", "s1"}}), Json::array());
    Json moved = ok(c.list, {{"studentId", "s2"}});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]["id"], "x1");
    EXPECT_EQ(moved[0]["content"], (Json{{"v", 9}}));
    // A student that does not exist is still refused by the foreign key, and
    // the record stays where it was.
    Json ghost = c.second;
    // Changes a copy of the second save, so apart from the student the arguments are the same ones
    // that were accepted above.
    ghost["studentId"] = "ghost";
    refused(c.command, ghost);
    EXPECT_EQ(text(false, std::string("SELECT student_id FROM ") + c.table + " WHERE id = 'x1'"), "s2");
}

// Both families use the id x1, with v 1 for the first save and v 9 for the second, which is why
// the shared test body can compare against fixed values.
INSTANTIATE_TEST_SUITE_P(
    Families, OwnedIds,
    ::testing::Values(
        OwnedIdCase{"definition", "set_student_definition", "get_student_definitions", "student_definitions",
                    {{"id", "x1"}, {"studentId", "s1"}, {"scope", "case"}, {"content", {{"v", 1}}}},
                    {{"id", "x1"}, {"studentId", "s2"}, {"scope", "case"}, {"content", {{"v", 9}}}}},
        OwnedIdCase{"abc_tags", "set_student_abc_tags", "get_student_abc_tags", "student_abc_tags",
                    {{"id", "x1"}, {"studentId", "s1"}, {"content", {{"v", 1}}}},
                    {{"id", "x1"}, {"studentId", "s2"}, {"content", {{"v", 9}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both students have a claim for the same behavior name. The student has to be part of the key:
// keyed by name alone, the second save would overwrite "escape" with "attention".
TEST_F(SafeForms, ClaimsOfOneStudentNeverTouchAnother)
{
    ok("set_student_fba_claim", {{"studentId", "s1"}, {"behaviorName", "Elopement"}, {"chosenFunction", "escape"}});
    ok("set_student_fba_claim", {{"studentId", "s2"}, {"behaviorName", "Elopement"}, {"chosenFunction", "attention"}});
    EXPECT_EQ(ok("get_student_fba_claims", {{"studentId", "s1"}}), (Json{{"Elopement", "escape"}}));
    EXPECT_EQ(ok("get_student_fba_claims", {{"studentId", "s2"}}), (Json{{"Elopement", "attention"}}));
}

TEST_F(SafeForms, UpdateRoomKeepsTheStoredIdentity)
{
    Json created = ok("create_room", {{"id", "r1"}, {"data", {{"label", "4B"}}}, {"isDemo", false}});
    // The update tries to change id and createdAt together with label. The first two are ignored
    // without an error and the label is applied, so a page may send back a whole room object.
    ok("update_room", {{"id", "r1"}, {"updates", {{"id", "hijack"}, {"createdAt", "1999"}, {"label", "4C"}}}, {"isDemo", false}});
    Json room = ok("get_room", {{"id", "r1"}, {"isDemo", false}});
    EXPECT_EQ(room["id"], "r1");
    EXPECT_EQ(room["createdAt"], created["createdAt"]);
    EXPECT_EQ(room["label"], "4C");
    // The creation time is held twice, in the created_at column and in the room's JSON, and the
    // two must agree after an update.
    EXPECT_EQ(text(false, "SELECT created_at FROM rooms WHERE id = 'r1'"), created["createdAt"].get<std::string>());

    // A stored object whose id drifted (written before this rule) is healed
    // on its next update.
    exec(false, R"(UPDATE rooms SET data = '{"id":"old","label":"x"}' WHERE id = 'r1')");
    // An empty update is enough to repair the id, because the room is written back with the id of
    // its row whatever the changes were.
    ok("update_room", {{"id", "r1"}, {"updates", Json::object()}, {"isDemo", false}});
    EXPECT_EQ(ok("get_room", {{"id", "r1"}, {"isDemo", false}})["id"], "r1");
}

// A command that sends something other than a whole number for an integer member, and a query that
// shows whether anything was stored.
struct IntegerCase {
    const char* name;
    const char* command;
    Json args;
    const char* probe; // SQL whose text must be unchanged by the refusal
};

// Adds a group, a grouped student and a plan to the two students, so that each update case has a
// stored integer it could damage.
class IntegerMembers : public SafeForms, public ::testing::WithParamInterface<IntegerCase> {
protected:
    void SetUp() override
    {
        SafeForms::SetUp();
        // The group is inserted before the student that points to it. The values the probes start
        // from are group order 4 for s1, sort order 1 for g1, and 20 minutes with sort order 3 for
        // p1.
        exec(false, "INSERT INTO groups (id, name, sort_order) VALUES ('g1', 'Reading', 1);"
                    "UPDATE students SET group_id = 'g1', group_order = 4 WHERE id = 's1';"
                    "INSERT INTO planned_observations (id, student_id, student_name, method, target_minutes, sort_order) "
                    "VALUES ('p1', 's1', 'Ada', 'ABC', 20, 3);");
    }
};

TEST_P(IntegerMembers, TextOrFractionsAreRefusedAndNothingIsStored)
{
    const auto& c = GetParam();
    // The probe is read before the call and compared after it, so the cases need no expected value
    // of their own.
    std::string before = text(false, c.probe);
    auto outcome = call(c.command, c.args);
    EXPECT_FALSE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(text(false, c.probe), before);
    // Every list that includes the record still reads.
    EXPECT_TRUE(call("list_students").ok);
    // A value of the wrong type would be noticed late, when a list reads the row and fails as a
    // whole. Reading the lists here shows that the refusal left no such row behind.
    EXPECT_TRUE(call("list_groups", {{"isDemo", false}}).ok);
    EXPECT_TRUE(call("list_planned_observations_all").ok);
}

// The update probes join typeof to the value, because a stored text '2' would otherwise look like
// the integer 2 ("text2" against "integer2"). The first case also sends a valid grade: its probe
// reads "4/-" before and must read the same after, so one bad member refuses the whole update. The
// create cases count rows, which shows that no record was added.
INSTANTIATE_TEST_SUITE_P(
    Members, IntegerMembers,
    ::testing::Values(
        IntegerCase{"group_order_fraction", "update_student", {{"id", "s1"}, {"updates", {{"groupOrder", 1.5}, {"grade", "3"}}}},
                    "SELECT group_order || '/' || coalesce(grade, '-') FROM students WHERE id = 's1'"},
        IntegerCase{"group_order_boolean", "update_student", {{"id", "s1"}, {"updates", {{"groupOrder", true}}}},
                    "SELECT typeof(group_order) || group_order FROM students WHERE id = 's1'"},
        IntegerCase{"group_order_argument_text", "create_student", {{"id", "s3"}, {"name", "C"}, {"groupOrder", "2"}},
                    "SELECT COUNT(*) FROM students"},
        IntegerCase{"group_sort_order_text", "update_group", {{"id", "g1"}, {"updates", {{"sort_order", "2"}}}, {"isDemo", false}},
                    "SELECT typeof(sort_order) || sort_order FROM groups"},
        IntegerCase{"group_order_argument_fraction", "create_group", {{"id", "g2"}, {"name", "X"}, {"order", 0.5}, {"isDemo", false}},
                    "SELECT COUNT(*) FROM groups"},
        IntegerCase{"plan_minutes_fraction", "update_planned_observation", {{"id", "p1"}, {"updates", {{"targetMinutes", 30.5}}}},
                    "SELECT typeof(target_minutes) || target_minutes FROM planned_observations"},
        IntegerCase{"plan_sort_order_array", "update_planned_observation", {{"id", "p1"}, {"updates", {{"sortOrder", {1}}}}},
                    "SELECT typeof(sort_order) || sort_order FROM planned_observations"},
        IntegerCase{"plan_minutes_argument_text", "create_planned_observation",
                    {{"id", "p2"}, {"studentId", "s1"}, {"studentName", "Ada"}, {"method", "ABC"}, {"targetMinutes", "30"}},
                    "SELECT COUNT(*) FROM planned_observations"},
        IntegerCase{"plan_import_fraction", "import_planned_observation",
                    {{"observation", {{"id", "p1"}, {"studentId", "s1"}, {"studentName", "Ada"}, {"method", "ABC"},
                                      {"targetMinutes", 30.5}, {"sortOrder", 3}, {"status", "planned"},
                                      {"createdAt", "a"}, {"updatedAt", "b"}}}},
                    "SELECT typeof(target_minutes) || target_minutes FROM planned_observations"}),
    [](const auto& info) { return std::string(info.param.name); });

// Groups are more lenient than students and plans: a fraction, boolean, array, object or too large
// number as the order is skipped and the remaining members are applied. Text is not in this list,
// since IntegerMembers expects it to be refused.
TEST_F(SafeForms, AGroupOrderThatIsNoWholeNumberIsPassedOverAndTheRestStillApplies)
{
    exec(false, "INSERT INTO groups (id, name, sort_order, updated_at) VALUES ('g1', 'Reading', 1, '2000-01-01 00:00:00')");
    // The last value is 2^64 - 1. It is a whole number, but it lies above 9223372036854775807, the
    // largest integer SQLite can store, so it is passed over like the others.
    const Json skipped[] = {2.5, true, Json::array({3}), Json{{"n", 3}}, Json::parse("18446744073709551615")};
    int round = 0;
    for (const auto& value : skipped) {
        SCOPED_TRACE(value.dump());
        // Each round uses a new name, so finding it afterwards proves that this round's update was
        // applied and not an earlier one.
        std::string name = "Phonics " + std::to_string(++round);
        // The order can be sent under three spellings, and the rule has to hold for each of them.
        for (const char* key : {"order", "sortOrder", "sort_order"})
            EXPECT_TRUE(ok("update_group", {{"id", "g1"}, {"updates", {{key, value}, {"name", name}}}, {"isDemo", false}}).is_null());
        Json group = ok("get_group", {{"id", "g1"}, {"isDemo", false}});
        EXPECT_EQ(group["name"], name);
        EXPECT_EQ(group["order"], 1);
    }
    // The name changes were real updates, so the time moved on from the value set at the start.
    // The next step sets it back to show the opposite case.
    EXPECT_NE(text(false, "SELECT updated_at FROM groups"), "2000-01-01 00:00:00");
    // Only an order that is no whole number: nothing runs, the time stays.
    exec(false, "UPDATE groups SET updated_at = '2000-01-01 00:00:00'");
    ok("update_group", {{"id", "g1"}, {"updates", {{"order", 2.5}}}, {"isDemo", false}});
    // Both columns are read as one string: the order is still 1 and the time is still the one set
    // just before, so an update with nothing usable in it does not count as a change.
    EXPECT_EQ(text(false, "SELECT sort_order || ' ' || updated_at FROM groups"), "1 2000-01-01 00:00:00");
    EXPECT_TRUE(call("list_groups", {{"isDemo", false}}).ok);
}

TEST_F(SafeForms, NullStillClearsIntegerMembers)
{
    exec(false, "INSERT INTO planned_observations (id, student_id, student_name, method, target_minutes) "
                "VALUES ('p1', 's1', 'Ada', 'ABC', 20)");
    // Null is no whole number either, but it is the way to clear an optional integer member, so
    // the checks that refuse fractions and text must let it through.
    ok("update_planned_observation", {{"id", "p1"}, {"updates", {{"targetMinutes", nullptr}}}});
    EXPECT_EQ(ok("list_planned_observations_for_student", {{"studentId", "s1"}})[0]["targetMinutes"], nullptr);
    ok("update_student", {{"id", "s1"}, {"updates", {{"groupOrder", nullptr}}}});
    EXPECT_EQ(ok("get_student", {{"id", "s1"}})["groupOrder"], nullptr);
}

using corvane::testing::LogCapture;

// Plain prose is not JSON, which makes it unreadable as a write-up or as content. The word "desk"
// is what the log checks search for. The text is pasted between single quotes in SQL, so it must
// not contain one.
constexpr const char* kSecretProse = "Ada hid under the desk during reading";

TEST_F(SafeForms, UnreadableWriteUpSurvivesSavesThatDidNotChangeIt)
{
    // The capture has to start before the first read, because the messages checked at the end can
    // be logged by any of the commands below.
    LogCapture log;
    // Two kinds of damage: prose that was never JSON, and an object cut off after its first key.
    exec(false, std::string("UPDATE students SET fba_write_up = '") + kSecretProse + "', compare_write_up = '{\"mode\":' WHERE id = 's1'");
    Json student = ok("get_student", {{"id", "s1"}});
    EXPECT_EQ(student["fbaWriteUp"], nullptr);

    // The raw-data import writes back what it read: the write-ups as null.
    student.erase("interventions");
    student["notes"] = "imported";
    // The import carries null for both write-ups because that is how they were read, not because
    // the user cleared them. The stored text must stay, while the changed notes show that the rest
    // of the record was written.
    ok("import_student", {{"student", student}});
    EXPECT_EQ(text(false, "SELECT fba_write_up FROM students WHERE id = 's1'"), kSecretProse);
    EXPECT_EQ(text(false, "SELECT compare_write_up FROM students WHERE id = 's1'"), "{\"mode\":");
    EXPECT_EQ(text(false, "SELECT notes FROM students WHERE id = 's1'"), "imported");

    // An update that only "clears" what read as nothing keeps it too.
    ok("update_student", {{"id", "s1"}, {"updates", {{"fbaWriteUp", nullptr}, {"grade", "4"}}}});
    // The grade in the same update is applied, so the null write-up was passed over on its own and
    // did not stop the update.
    EXPECT_EQ(text(false, "SELECT fba_write_up || '|' || grade FROM students WHERE id = 's1'"), std::string(kSecretProse) + "|4");

    // A real change replaces it.
    ok("update_student", {{"id", "s1"}, {"updates", {{"fbaWriteUp", {{"writeUpPlainText", "new"}}}}}});
    EXPECT_EQ(ok("get_student", {{"id", "s1"}})["fbaWriteUp"]["writeUpPlainText"], "new");

    std::string logged = log.text();
    // The log names the table and column, which is enough to find the damage. The words "desk" and
    // "mode" come from the stored texts, so finding either would mean that student content had
    // leaked into the log.
    EXPECT_NE(logged.find("students.fba_write_up"), std::string::npos) << logged;
    EXPECT_NE(logged.find("students.compare_write_up"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("desk"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("mode"), std::string::npos) << logged;
}

// The same protection for definitions and tag sets. Their unreadable content reads as an empty
// object and not as null, so here it is an empty object coming back that must count as unchanged.
TEST_F(SafeForms, UnreadableContentSurvivesTheEmptyObjectItWasReadAs)
{
    LogCapture log;
    exec(false, std::string("INSERT INTO student_definitions (id, student_id, scope, content) VALUES ('d1', 's1', 'case', '") +
                    kSecretProse + "');" + "INSERT INTO student_abc_tags (id, student_id, content) VALUES ('t1', 's1', '" +
                    kSecretProse + "');");
    Json defs = ok("get_student_definitions", {{"studentId", "s1"}});
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0]["content"], Json::object());
    // Sends back exactly what was read, with a new scope. The result "renamed|" followed by the
    // prose shows that the scope was written and the content was left alone.
    ok("set_student_definition", {{"id", "d1"}, {"studentId", "s1"}, {"scope", "renamed"}, {"content", defs[0]["content"]}});
    EXPECT_EQ(text(false, "SELECT scope || '|' || content FROM student_definitions"), std::string("renamed|") + kSecretProse);

    Json tags = ok("get_student_abc_tags", {{"studentId", "s1"}});
    ok("set_student_abc_tags", {{"id", "t1"}, {"studentId", "s1"}, {"content", tags[0]["content"]}});
    EXPECT_EQ(text(false, "SELECT content FROM student_abc_tags"), kSecretProse);

    // Moving it to another student keeps the unreadable content too.
    ok("set_student_definition", {{"id", "d1"}, {"studentId", "s2"}, {"scope", "renamed"}, {"content", Json::object()}});
    EXPECT_EQ(text(false, "SELECT student_id || '|' || content FROM student_definitions"), std::string("s2|") + kSecretProse);
    ok("set_student_abc_tags", {{"id", "t1"}, {"studentId", "s2"}, {"content", Json::object()}});
    EXPECT_EQ(text(false, "SELECT student_id || '|' || content FROM student_abc_tags"), std::string("s2|") + kSecretProse);

    // An object with an empty tags array is not the empty object the content was read as, so it is
    // a real change and replaces the prose, even though it holds no tags.
    ok("set_student_abc_tags", {{"id", "t1"}, {"studentId", "s1"}, {"content", {{"tags", Json::array()}}}});
    EXPECT_EQ(text(false, "SELECT content FROM student_abc_tags"), R"({"tags":[]})");
    EXPECT_EQ(log.text().find("desk"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("student_definitions.content"), std::string::npos) << log.text();
}

} // namespace
} // namespace corvane::roster::testing
