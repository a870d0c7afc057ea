// Every roster family can be created, read, listed, changed and deleted
// through its command in the database the call selects, and the other
// database stays untouched.
#include "roster/tests/roster_fixture.h"

namespace corvane::roster::testing {
namespace {

// Runs every test body below twice, once per database. The bool parameter is the isDemo value: it
// goes into the command arguments through with_db and picks the connection for raw SQL through
// demo(). A direct exec or text call has to use demo() as well, or it would set up or inspect the
// database that the command did not touch.
class RoundTrip : public RosterDatabases, public ::testing::WithParamInterface<bool> {
protected:
    bool demo() const { return GetParam(); }
    // The arguments plus the database choice of this run.
    Json with_db(Json args) const
    {
        // args is a by-value copy, so the caller's object keeps its members and a plan or figure
        // can be sent again. The assignment overwrites an isDemo that is already there. The
        // argument has to be a JSON object, because a string key on an array throws.
        args["isDemo"] = demo();
        return args;
    }
    void add_student(const std::string& id, const std::string& name)
    {
        // Goes through the command and not through SQL, so the student lands in the database that
        // isDemo selects, the same one the test body works on.
        ok("create_student", with_db({{"id", id}, {"name", name}}));
    }
    // The other database holds no rows of `table`.
    void other_is_empty(const std::string& table)
    {
        // The negated demo() selects the database that the commands were not sent to. The count
        // comes back as text, hence "0" as a string. The table name is pasted into the SQL, so
        // pass a fixed name.
        EXPECT_EQ(text(!demo(), "SELECT COUNT(*) FROM " + table), "0") << table;
    }
};

TEST_P(RoundTrip, Students)
{
    // The three names are created as carl, Bob, ada and must list as ada, Bob, carl. That is
    // neither creation order nor byte order, which would put the capital in Bob first, so the
    // check fails if the list stops ignoring case.
    ok("create_student", with_db({{"id", "s1"}, {"name", "carl"}, {"school", "North"}, {"groupOrder", 2}}));
    add_student("s2", "Bob");
    add_student("s3", "ada");
    Json listed = ok("list_students", with_db(Json::object()));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["name"], "ada");
    EXPECT_EQ(listed[1]["name"], "Bob");
    EXPECT_EQ(listed[2]["name"], "carl");
    EXPECT_EQ(listed[2]["groupOrder"], 2);
    // The list leaves the interventions member out entirely, while get_student below carries it as
    // an array even when it is empty.
    EXPECT_FALSE(listed[0].contains("interventions"));

    // The write-up is sent with b before a. Comparing two Json objects does not look at member
    // order, so the text query further down is what pins the stored bytes to {"a":2,"b":1}.
    ok("update_student", with_db({{"id", "s1"}, {"updates", {{"name", "Carla"}, {"fbaWriteUp", {{"b", 1}, {"a", 2}}}}}}));
    Json student = ok("get_student", with_db({{"id", "s1"}}));
    EXPECT_EQ(student["name"], "Carla");
    EXPECT_EQ(student["fbaWriteUp"], (Json{{"a", 2}, {"b", 1}}));
    EXPECT_EQ(student["interventions"], Json::array());
    EXPECT_EQ(text(demo(), "SELECT fba_write_up FROM students WHERE id = 's1'"), R"({"a":2,"b":1})");

    // Setting archivedAt is what archives a student. Of three students s2 is now archived, so the
    // plain list has 2, the list with includeArchived has 3, and archivedOnly narrows it to 1 even
    // when includeArchived is also set.
    ok("update_student", with_db({{"id", "s2"}, {"updates", {{"archivedAt", "2026-01-01 00:00:00"}}}}));
    EXPECT_EQ(ok("list_students", with_db(Json::object())).size(), 2u);
    EXPECT_EQ(ok("list_students", with_db({{"archivedOnly", true}, {"includeArchived", true}})).size(), 1u);
    EXPECT_EQ(ok("list_students", with_db({{"includeArchived", true}})).size(), 3u);

    // The import sends back a record in the shape get_student returned, minus the interventions
    // member. Its id s1 is in use, so this covers writing over an existing row. The old updatedAt
    // must survive as given, where a fresh stamp would show that the import was treated as an
    // edit.
    Json imported = student;
    imported.erase("interventions");
    imported["name"] = "Carla Imported";
    imported["updatedAt"] = "2020-01-01 00:00:00";
    ok("import_student", with_db({{"student", imported}}));
    Json back = ok("get_student", with_db({{"id", "s1"}}));
    EXPECT_EQ(back["name"], "Carla Imported");
    EXPECT_EQ(back["updatedAt"], "2020-01-01 00:00:00");
    // An unknown id is answered with null and is not a refusal.
    EXPECT_EQ(ok("get_student", with_db({{"id", "nobody"}})), nullptr);
    other_is_empty("students");
}

TEST_P(RoundTrip, RenameReachesSessionsButNotPlans)
{
    add_student("s1", "Ada");
    // The session row is put in by SQL with the old name copied into student_name, so the rename
    // has a stored copy to reach.
    exec(demo(), "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES "
                 "('x1', 's1', 'Ada', '2026-01-01', 'PARTIAL_INTERVAL')");
    ok("create_planned_observation", with_db({{"id", "p1"}, {"studentId", "s1"}, {"studentName", "Ada"}, {"method", "ABC"}}));
    // Sessions and plans both hold a copy of the student's name. The rename must rewrite the
    // session's copy to "Ada L" and leave the plan's copy at "Ada", so a change that updates both
    // tables alike breaks this test.
    ok("update_student", with_db({{"id", "s1"}, {"updates", {{"name", "Ada L"}}}}));
    EXPECT_EQ(text(demo(), "SELECT student_name FROM sessions WHERE id = 'x1'"), "Ada L");
    EXPECT_EQ(text(demo(), "SELECT student_name FROM planned_observations WHERE id = 'p1'"), "Ada");
}

TEST_P(RoundTrip, Interventions)
{
    add_student("s1", "Ada");
    // The dated intervention is created first and the undated one second. Since the list must
    // return i2 before i1, creation order cannot pass for the start date order.
    ok("create_intervention", with_db({{"id", "i1"}, {"studentId", "s1"}, {"phase", "CICO"}, {"startDate", "2026-02-01"}}));
    ok("create_intervention", with_db({{"id", "i2"}, {"studentId", "s1"}, {"phase", "Baseline"}}));
    Json list = ok("list_interventions_for_student", with_db({{"studentId", "s1"}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "i2"); // no start date sorts first
    EXPECT_EQ(list[0]["endDate"], nullptr);
    // The number 5 sent for notes must read back as the text "5". The color member travels in the
    // same update and must not make it fail.
    ok("update_intervention", with_db({{"id", "i1"}, {"updates", {{"notes", 5}, {"color", "red"}}}}));
    Json student = ok("get_student", with_db({{"id", "s1"}}));
    ASSERT_EQ(student["interventions"].size(), 2u);
    // Index 1 is i1: the array inside get_student has the undated i2 first, just as the list
    // command does.
    EXPECT_EQ(student["interventions"][1]["notes"], "5");
    ok("delete_intervention", with_db({{"id", "i1"}}));
    EXPECT_EQ(ok("list_interventions_for_student", with_db({{"studentId", "s1"}})).size(), 1u);
    other_is_empty("interventions");
}

TEST_P(RoundTrip, Groups)
{
    // Two groups name their order (5 and -3) and two do not. g4 is created when the highest order
    // is 5, so it gets 5 + 1 = 6 and lists last, while the negative order puts g3 in front of the
    // earlier groups.
    ok("create_group", with_db({{"id", "g1"}, {"name", "Reading"}}));
    ok("create_group", with_db({{"id", "g2"}, {"name", "Math"}, {"order", 5}}));
    ok("create_group", with_db({{"id", "g3"}, {"name", "Early"}, {"order", -3}}));
    ok("create_group", with_db({{"id", "g4"}, {"name", "Late"}}));
    Json groups = ok("list_groups", with_db(Json::object()));
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0]["id"], "g3");
    EXPECT_EQ(groups[3]["order"], 6);
    // The update calls the order sortOrder, whereas create_group and the reply call it order.
    ok("update_group", with_db({{"id", "g1"}, {"updates", {{"sortOrder", 4}, {"name", "Phonics"}}}}));
    EXPECT_EQ(ok("get_group", with_db({{"id", "g1"}}))["name"], "Phonics");
    // Deleting a group must not delete its students. The student loses the groupId, which reads
    // null afterwards, but keeps groupOrder 7.
    ok("create_student", with_db({{"id", "s1"}, {"name", "Ada"}, {"groupId", "g1"}, {"groupOrder", 7}}));
    ok("delete_group", with_db({{"id", "g1"}}));
    Json student = ok("get_student", with_db({{"id", "s1"}}));
    EXPECT_EQ(student["groupId"], nullptr);
    EXPECT_EQ(student["groupOrder"], 7);
    EXPECT_EQ(ok("get_group", with_db({{"id", "g1"}})), nullptr);
    other_is_empty("groups");
}

TEST_P(RoundTrip, Rooms)
{
    // The data object carries an id of its own, "other". The id argument wins, so the room is r1
    // in the reply and in later reads.
    Json created = ok("create_room", with_db({{"id", "r1"}, {"data", {{"label", "4B"}, {"id", "other"}, {"classSize", 20}}}}));
    EXPECT_EQ(created["id"], "r1");
    // Creation writes one and the same time to both stamps, so they compare equal to the
    // millisecond.
    EXPECT_EQ(created["createdAt"], created["updatedAt"]);
    EXPECT_EQ(created["createdAt"].get<std::string>().size(), 24u); // 2024-05-01T08:30:12.345Z
    ok("create_room", with_db({{"id", "r2"}, {"data", {{"label", "5A"}}}}));
    // An update is merged into the stored object: label is not mentioned and stays "4B", notes is
    // added, and a null is stored as a value and does not remove the member.
    ok("update_room", with_db({{"id", "r1"}, {"updates", {{"notes", "by the window"}, {"classSize", nullptr}}}}));
    Json rooms = ok("list_rooms", with_db(Json::object()));
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0]["id"], "r1");
    // contains has to come first. On a non-const Json, operator[] with a missing key inserts a
    // null, so is_null alone would also pass for a member that had been dropped.
    EXPECT_TRUE(rooms[0].contains("classSize") && rooms[0]["classSize"].is_null());
    EXPECT_EQ(rooms[0]["label"], "4B");
    ok("delete_room", with_db({{"id", "r2"}}));
    EXPECT_EQ(ok("get_room", with_db({{"id", "r2"}})), nullptr);
    other_is_empty("rooms");
}

TEST_P(RoundTrip, PortraitsAndFigures)
{
    add_student("s1", "Ada");
    add_student("s2", "Bob");
    ok("save_portrait", with_db({{"studentId", "s1"}, {"content", {{"text", "first"}}}}));
    // The second save replaces the first, so the student still has one portrait row and the reply
    // holds the second text.
    ok("save_portrait", with_db({{"studentId", "s1"}, {"content", {{"text", "second"}, {"pinned", true}}}}));
    EXPECT_EQ(ok("get_portrait", with_db({{"studentId", "s1"}}))["text"], "second");
    EXPECT_EQ(text(demo(), "SELECT COUNT(*) FROM portraits"), "1");
    ok("delete_portrait", with_db({{"studentId", "s1"}}));
    EXPECT_EQ(ok("get_portrait", with_db({{"studentId", "s1"}})), nullptr);

    // s1 is named twice among the participants. The figure_participants table must hold one row
    // per student, so 2, while the figure itself reads back with the list as sent, so 3 entries.
    Json figure = {{"v", 2}, {"id", "f1"}, {"filingStudentId", "s1"}, {"participantStudentIds", {"s1", "s2", "s1"}}};
    ok("save_figure", with_db({{"figure", figure}}));
    EXPECT_EQ(text(demo(), "SELECT COUNT(*) FROM figure_participants WHERE figure_id = 'f1'"), "2");
    EXPECT_EQ(ok("get_figure", with_db({{"id", "f1"}}))["participantStudentIds"].size(), 3u);
    EXPECT_EQ(ok("list_figures_by_participant", with_db({{"studentId", "s2"}})).size(), 1u);
    // Saving the same figure id again must rebuild the participant rows, not add to them. s2
    // leaves the participants and becomes the filing student, so it disappears from the
    // participant list (0) and appears in the case file list (1).
    figure["participantStudentIds"] = {"s1"};
    figure["filingStudentId"] = "s2";
    ok("save_figure", with_db({{"figure", figure}}));
    EXPECT_EQ(ok("list_figures_by_participant", with_db({{"studentId", "s2"}})).size(), 0u);
    EXPECT_EQ(ok("list_figures_by_case_file", with_db({{"studentId", "s2"}})).size(), 1u);
    ok("delete_figure", with_db({{"id", "f1"}}));
    EXPECT_EQ(ok("get_figure", with_db({{"id", "f1"}})), nullptr);
    // Deleting the figure has to take its participant rows along, otherwise the participant list
    // would point at a figure that is gone.
    EXPECT_EQ(text(demo(), "SELECT COUNT(*) FROM figure_participants"), "0");
    other_is_empty("portraits");
    other_is_empty("figures");
}

TEST_P(RoundTrip, PlannedObservations)
{
    // The lower-case "a" and the capital "B" are chosen for the list of all plans, which compares
    // bytes: B is 0x42 and a is 0x61, so B comes first. list_students orders the other way round
    // because it ignores case.
    add_student("s1", "a");
    add_student("s2", "B");
    Json plan = {{"id", "p1"}, {"studentId", "s1"}, {"studentName", "a"}, {"method", "ABC"}, {"targetMinutes", 20}};
    ok("create_planned_observation", with_db(plan));
    // p1 names no sort order and gets 0, p2 asks for 4, and p3 names none and gets 4 + 1 = 5. The
    // three read back in that order, so index 0 is p1 and index 2 is p3.
    ok("create_planned_observation", with_db({{"id", "p2"}, {"studentId", "s1"}, {"studentName", "a"}, {"method", "ABC"}, {"sortOrder", 4}}));
    ok("create_planned_observation", with_db({{"id", "p3"}, {"studentId", "s1"}, {"studentName", "a"}, {"method", "ABC"}}));
    ok("create_planned_observation", with_db({{"id", "p4"}, {"studentId", "s2"}, {"studentName", "B"}, {"method", "ABC"}}));
    Json mine = ok("list_planned_observations_for_student", with_db({{"studentId", "s1"}}));
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0]["sortOrder"], 0);
    EXPECT_EQ(mine[2]["sortOrder"], 5);
    EXPECT_EQ(mine[0]["status"], "planned");
    EXPECT_EQ(mine[0]["createdAt"], mine[0]["updatedAt"]);
    // Pins the number of members in a plan record. The array form of the import counts the same 18
    // fields by position, so adding a field changes both.
    EXPECT_EQ(mine[0].size(), 18u);

    exec(demo(), "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES "
                 "('x1', 's1', 'a', '2026-01-01', 'ABC')");
    ok("update_planned_observation", with_db({{"id", "p1"}, {"updates", {{"status", "completed"}, {"completedSessionId", "x1"}}}}));
    Json all = ok("list_planned_observations_all", with_db(Json::object()));
    // Four plans exist, but p1 is now completed and is left out of this list, which leaves 3. The
    // list for one student still returns it, as the later reads show.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["studentName"], "B"); // capitals first

    // mine[0] was read before p1 was completed, so the import writes the earlier record back over
    // the same id. createdAt must be taken from the record and not stamped anew. The sort order is
    // still 0, which is why back[0] is p1 again.
    Json imported = mine[0];
    imported["createdAt"] = "2001-01-01 00:00:00";
    imported["rationale"] = "imported";
    ok("import_planned_observation", with_db({{"observation", imported}}));
    Json back = ok("list_planned_observations_for_student", with_db({{"studentId", "s1"}}));
    EXPECT_EQ(back[0]["createdAt"], "2001-01-01 00:00:00");
    EXPECT_EQ(back[0]["rationale"], "imported");

    ok("delete_planned_observation", with_db({{"id", "p1"}}));
    EXPECT_EQ(ok("list_planned_observations_for_student", with_db({{"studentId", "s1"}})).size(), 2u);
    other_is_empty("planned_observations");
}

TEST_P(RoundTrip, CheckedOutObservations)
{
    add_student("s1", "Ada");
    // No status and no packet hash are sent: the record must start as "checked-out" with
    // issuedPacketSha null. The manifest is sent with b first and stored with a first, as the raw
    // column text shows.
    ok("create_checked_out_observation",
       with_db({{"token", "t1"}, {"studentId", "s1"}, {"label", "Math"}, {"manifest", {{"b", 1}, {"a", 2}}}}));
    Json record = ok("get_checked_out_observation", with_db({{"token", "t1"}}));
    EXPECT_EQ(record["status"], "checked-out");
    EXPECT_EQ(record["issuedPacketSha"], nullptr);
    EXPECT_EQ(record["manifest"], (Json{{"a", 2}, {"b", 1}}));
    EXPECT_EQ(text(demo(), "SELECT manifest FROM checked_out_observations"), R"({"a":2,"b":1})");

    // The return records session x9, although this test creates no such session. The review
    // command that follows finds the checkout through that session id, not through the token.
    ok("update_checked_out_status", with_db({{"token", "t1"}, {"status", "returned"}, {"returnedSessionId", "x9"},
                                             {"returnedManifestSha", "abc"}}));
    ok("mark_checkout_reviewed_by_session", with_db({{"sessionId", "x9"}}));
    record = ok("get_checked_out_observation", with_db({{"token", "t1"}}));
    EXPECT_EQ(record["status"], "returned");
    EXPECT_FALSE(record["reviewedAt"].is_null());
    // Repeating the status without a session or hash must leave the earlier values alone, so
    // returnedManifestSha is still "abc" afterwards.
    ok("update_checked_out_status", with_db({{"token", "t1"}, {"status", "returned"}}));
    record = ok("get_checked_out_observation", with_db({{"token", "t1"}}));
    EXPECT_FALSE(record["reviewedAt"].is_null()); // no session named: the stamp stays
    EXPECT_EQ(record["returnedManifestSha"], "abc");

    EXPECT_EQ(ok("list_checked_out_for_student", with_db({{"studentId", "s1"}})).size(), 1u);
    EXPECT_EQ(ok("list_all_checked_out_observations", with_db(Json::object())).size(), 1u);
    // An unknown token is refused when the update names a returned session. The same unknown token
    // without a session, just below, is accepted and answered without an error. Callers may depend
    // on either behaviour.
    EXPECT_EQ(refused("update_checked_out_status",
                      with_db({{"token", "nope"}, {"status", "returned"}, {"returnedSessionId", "x"}})),
              "Query returned no rows");
    ok("update_checked_out_status", with_db({{"token", "nope"}, {"status", "lost"}}));
    other_is_empty("checked_out_observations");
}

TEST_P(RoundTrip, DefinitionsTagsAndClaims)
{
    add_student("s1", "Ada");
    // Two definitions for one student, one with null content, which must be accepted too. Without
    // a scope the read returns both, and with scope "case" it returns the one.
    ok("set_student_definition", with_db({{"id", "d1"}, {"studentId", "s1"}, {"scope", "case"}, {"content", {{"b", 1}, {"a", 2}}}}));
    ok("set_student_definition", with_db({{"id", "d2"}, {"studentId", "s1"}, {"scope", "other"}, {"content", nullptr}}));
    EXPECT_EQ(ok("get_student_definitions", with_db({{"studentId", "s1"}})).size(), 2u);
    Json scoped = ok("get_student_definitions", with_db({{"studentId", "s1"}, {"scope", "case"}}));
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0]["content"].dump(), R"({"a":2,"b":1})");
    ok("delete_student_definitions", with_db({{"studentId", "s1"}}));
    EXPECT_EQ(ok("get_student_definitions", with_db({{"studentId", "s1"}})), Json::array());

    // Both saves use id t1, so the second replaces the first: one tag set is left and it holds
    // "y".
    ok("set_student_abc_tags", with_db({{"id", "t1"}, {"studentId", "s1"}, {"content", {{"tags", {"x"}}}}}));
    ok("set_student_abc_tags", with_db({{"id", "t1"}, {"studentId", "s1"}, {"content", {{"tags", {"y"}}}}}));
    Json tags = ok("get_student_abc_tags", with_db({{"studentId", "s1"}}));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0]["content"]["tags"][0], "y");
    ok("delete_student_abc_tags", with_db({{"studentId", "s1"}}));
    EXPECT_EQ(ok("get_student_abc_tags", with_db({{"studentId", "s1"}})), Json::array());

    // Claims are keyed by behavior name, and the reply is an object from name to chosen function.
    // An empty string is a stored choice and stays in the reply, while a null choice removes the
    // claim, so Elopement disappears and Yelling remains with "".
    ok("set_student_fba_claim", with_db({{"studentId", "s1"}, {"behaviorName", "Elopement"}, {"chosenFunction", "escape"}}));
    ok("set_student_fba_claim", with_db({{"studentId", "s1"}, {"behaviorName", "Yelling"}, {"chosenFunction", ""}}));
    EXPECT_EQ(ok("get_student_fba_claims", with_db({{"studentId", "s1"}})), (Json{{"Elopement", "escape"}, {"Yelling", ""}}));
    ok("set_student_fba_claim", with_db({{"studentId", "s1"}, {"behaviorName", "Elopement"}, {"chosenFunction", nullptr}}));
    EXPECT_EQ(ok("get_student_fba_claims", with_db({{"studentId", "s1"}})), (Json{{"Yelling", ""}}));
    // A claim for a student that does not exist is accepted here, unlike a definition or tag set,
    // which is refused for an unknown student.
    ok("set_student_fba_claim", with_db({{"studentId", "ghost"}, {"behaviorName", "X"}, {"chosenFunction", "y"}}));
    other_is_empty("student_fba_claims");
}

// The lambda turns the parameter into the last part of the test name, "live" for false and "demo"
// for true, so a failure shows which database it happened in.
INSTANTIATE_TEST_SUITE_P(Databases, RoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "demo" : "live"; });

} // namespace
} // namespace corvane::roster::testing
