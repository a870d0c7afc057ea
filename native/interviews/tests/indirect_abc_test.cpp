// Indirect ABC rounds and incidents through the dispatcher: storage forms,
// the round summary, the refusals and the readers of damaged columns.
#include "sessions/tests/session_fixture.h"

namespace corvane::interviews::testing {
namespace {

using sessions::testing::SessionDatabases;
using commands::Json;

// A round without its optional members. The student has to exist in the fixture's database, which
// st1 and st2 do and `nobody` does not.
Json round(const std::string& id, const std::string& student = "st1")
{
    return {{"id", id},           {"studentId", student},  {"authorName", "Ms T"}, {"authorRole", "teacher"},
            {"sourceForm", "abc"}, {"enteredBy", "psych"}, {"enteredAt", "2024-03-01T10:00:00Z"}};
}

// The student is st1 in every incident, and `created` fills both createdAt and updatedAt, so a
// test that passes it controls the order of incidents on the same date.
Json incident(const std::string& id, const std::string& round_id, const std::string& date, const std::string& setting,
              const std::string& created = "2024-03-01T10:00:00Z")
{
    return {{"id", id},
            {"sessionId", round_id},
            {"studentId", "st1"},
            {"incidentDate", date},
            {"setting", setting},
            {"antecedentCategories", Json::array({"demand"})},
            {"behavior", "hit"},
            {"consequenceCategories", Json::array()},
            {"behaviorIds", Json::array({"b1"})},
            {"createdAt", created},
            {"updatedAt", created}};
}

TEST_F(SessionDatabases, RoundsStoreTheirCatalogueAndReadBackEveryMember)
{
    Json r = round("r1");
    // The first behaviour has its keys swapped and no definition, the second carries an unknown
    // `x`: the stored text has a fixed key order, an explicit null and no `x`.
    r["behaviors"] = Json::parse(R"([{"name":"Hit","id":"b1"},{"id":"b2","name":"Kick","definition":"foot","x":1}])");
    r["formSnapshot"] = Json::parse(R"({"z":1,"a":2})");
    ok("create_indirect_abc_session", {{"session", r}});
    EXPECT_EQ(text(false, "SELECT behaviors FROM indirect_abc_sessions"),
              R"([{"id":"b1","name":"Hit","definition":null},{"id":"b2","name":"Kick","definition":"foot"}])");
    EXPECT_EQ(text(false, "SELECT form_snapshot FROM indirect_abc_sessions"), R"({"a":2,"z":1})");

    Json back = ok("get_indirect_abc_session", {{"id", "r1"}});
    // Nine members were sent and 17 come back. The size is checked first because operator[] on a
    // missing member would add it as null, and the roundStatus check would then pass by itself.
    EXPECT_EQ(back.size(), 17u);
    EXPECT_EQ(back["behaviors"][0], Json::parse(R"({"id":"b1","name":"Hit","definition":null})"));
    EXPECT_TRUE(back["roundStatus"].is_null());

    // Creating again changes nothing; updating rewrites every column.
    Json changed = round("r1");
    changed["authorName"] = "Mr U";
    ok("create_indirect_abc_session", {{"session", changed}});
    EXPECT_EQ(text(false, "SELECT author_name FROM indirect_abc_sessions"), "Ms T");
    ok("update_indirect_abc_session", {{"session", changed}});
    // The new record has no behaviours, so the update sets the column to NULL: `Mr U` and the
    // substitute `NULL` join to `Mr UNULL`.
    EXPECT_EQ(text(false, "SELECT author_name || COALESCE(behaviors, 'NULL') FROM indirect_abc_sessions"), "Mr UNULL");
    ok("update_indirect_abc_session", {{"session", round("nobody")}});

    Json bad = round("r2");
    // A behaviour without a name is refused while the arguments are read; an unknown student gets
    // as far as the foreign key, whose text comes back as it is.
    bad["behaviors"] = Json::parse(R"([{"id":"b1"}])");
    EXPECT_EQ(refused("create_indirect_abc_session", {{"session", bad}}),
              "invalid args `session` for command `create_indirect_abc_session`: missing field `name`");
    EXPECT_EQ(refused("create_indirect_abc_session", {{"session", round("r3", "nobody")}}), "FOREIGN KEY constraint failed");
}

TEST_F(SessionDatabases, IncidentsAreCountedPerRound)
{
    ok("create_indirect_abc_session", {{"session", round("r1")}});
    ok("create_indirect_abc_session", {{"session", round("r2")}});
    ok("create_indirect_abc_session", {{"session", round("r3")}});
    ok("create_indirect_abc_session", {{"session", round("other", "st2")}});
    // Ids run on across rounds: e1 to e12 belong to r1 and e13 to r2.
    int n = 0;
    auto add = [&](const std::string& r, const std::string& date, const std::string& setting) {
        ok("create_indirect_abc_entry", {{"entry", incident("e" + std::to_string(++n), r, date, setting)}});
    };
    // r1 gets 3 + 3 + 5 + 1 = 12 incidents. Six have an empty setting, more than either named one,
    // yet empty settings do not compete, and the tie of three between recess and Math goes to
    // Math. The one empty date is the smallest text, so dateMin is empty.
    for (int i = 0; i < 3; ++i) add("r1", "2024-03-0" + std::to_string(i + 2), "recess");
    for (int i = 0; i < 3; ++i) add("r1", "2024-03-05", "Math");
    for (int i = 0; i < 5; ++i) add("r1", "2024-03-06", "");
    add("r1", "", "");
    add("r2", "2024-04-01", "");

    Json counts = ok("list_indirect_abc_session_counts", {{"studentId", "st1"}});
    // The round of st2 is left out. The map frees the checks below from the order of the answer.
    ASSERT_EQ(counts.size(), 3u);
    std::map<std::string, Json> by_round;
    for (const auto& c : counts) by_round[c["sessionId"]] = c;
    EXPECT_EQ(by_round["r1"], Json({{"sessionId", "r1"}, {"count", 12}, {"dateMin", ""}, {"dateMax", "2024-03-06"},
                                    {"topSettingKey", "Math"}}));
    EXPECT_EQ(by_round["r2"], Json({{"sessionId", "r2"}, {"count", 1}, {"dateMin", "2024-04-01"},
                                    {"dateMax", "2024-04-01"}, {"topSettingKey", nullptr}}));
    EXPECT_EQ(by_round["r3"], Json({{"sessionId", "r3"}, {"count", 0}, {"dateMin", nullptr}, {"dateMax", nullptr},
                                    {"topSettingKey", nullptr}}));

    // Deleting r1 takes its twelve incidents along, which leaves e13; deleting the rounds of st1
    // then leaves the round of st2 and no incident.
    ok("delete_indirect_abc_session", {{"id", "r1"}});
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM indirect_abc_entries"), "1");
    EXPECT_TRUE(ok("get_indirect_abc_entry", {{"id", "e1"}}).is_null());
    ok("delete_indirect_abc_sessions_for_student", {{"studentId", "st1"}});
    EXPECT_EQ(text(false, "SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM indirect_abc_entries) FROM "
                          "indirect_abc_sessions"),
              "1/0");
}

TEST_F(SessionDatabases, IncidentWritesAndOrders)
{
    ok("create_indirect_abc_session", {{"session", round("r1")}});
    ok("create_indirect_abc_entry", {{"entry", incident("e1", "r1", "2024-03-02", "a", "2024-03-02T08:00:00Z")}});
    ok("create_indirect_abc_entry", {{"entry", incident("e2", "r1", "2024-03-02", "a", "2024-03-02T09:00:00Z")}});
    ok("create_indirect_abc_entry", {{"entry", incident("e3", "r1", "2024-03-01", "a")}});
    auto ids = [](const Json& list) {
        std::string out;
        for (const auto& e : list) out += e["id"].get<std::string>();
        return out;
    };
    // A round lists its incidents by date and then by creation time, oldest first, and the
    // student's list is the exact reverse: e3 has the earlier date, and e1 was created an hour
    // before e2.
    EXPECT_EQ(ids(ok("list_indirect_abc_entries_for_session", {{"sessionId", "r1"}})), "e3e1e2");
    EXPECT_EQ(ids(ok("list_indirect_abc_entries_for_student", {{"studentId", "st1"}})), "e2e1e3");

    // Unlike a round, an incident with a stored id is refused.
    EXPECT_EQ(refused("create_indirect_abc_entry", {{"entry", incident("e1", "r1", "d", "s")}}),
              "UNIQUE constraint failed: indirect_abc_entries.id");
    EXPECT_EQ(refused("create_indirect_abc_entry", {{"entry", incident("e9", "none", "d", "s")}}),
              "FOREIGN KEY constraint failed");
    struct Case {
        Json antecedent, consequence;
        const char* error;
    };
    // In the last case both members are wrong, and the text speaks of `other`, not null, so the
    // antecedents are checked first. e9 is not stored, so the update's refusal comes from the
    // value.
    const Case cases[] = {{nullptr, Json::array(), "expected JSON array, got null"},
                          {Json::array(), Json::object(), "expected JSON array, got other"},
                          {"x", nullptr, "expected JSON array, got other"}};
    for (const auto& c : cases) {
        Json e = incident("e9", "r1", "d", "s");
        e["antecedentCategories"] = c.antecedent;
        e["consequenceCategories"] = c.consequence;
        EXPECT_EQ(refused("create_indirect_abc_entry", {{"entry", e}}), c.error);
        EXPECT_EQ(refused("update_indirect_abc_entry", {{"entry", e}}), c.error);
    }

    Json changed = incident("e1", "r1", "2024-03-09", "b", "2030-01-01T00:00:00Z");
    ok("update_indirect_abc_entry", {{"entry", changed}});
    // The record sends 2030 for both times, but the update keeps the stored created_at and takes
    // the new updated_at.
    EXPECT_EQ(text(false, "SELECT incident_date || created_at || updated_at FROM indirect_abc_entries WHERE id = 'e1'"),
              "2024-03-092024-03-02T08:00:00Z2030-01-01T00:00:00Z");
    ok("delete_indirect_abc_entry", {{"id", "e1"}});
    EXPECT_TRUE(ok("get_indirect_abc_entry", {{"id", "e1"}}).is_null());
}

TEST_F(SessionDatabases, DamagedJsonColumnsReadAsTheirSubstitutes)
{
    ok("create_indirect_abc_session", {{"session", round("r1")}});
    ok("create_indirect_abc_entry", {{"entry", incident("e1", "r1", "d", "s")}});
    struct Case {
        const char* table;
        const char* set;
        const char* member;
        Json expected;
        int lines; // error lines the read leaves
    };
    // Text that is not JSON gives the substitute: null, or an empty array for antecedents. Valid
    // JSON of another shape passes for antecedents but gives null for behaviours, and one number
    // among the behaviour ids turns the whole list to null. The JSON text `null` and an empty list
    // are no damage and leave no log line.
    const Case cases[] = {
        {"indirect_abc_sessions", "behaviors = 'Ada hits'", "behaviors", nullptr, 2},
        {"indirect_abc_sessions", "behaviors = '{\"id\":\"b\"}'", "behaviors", nullptr, 1},
        {"indirect_abc_sessions", "form_snapshot = 'null'", "formSnapshot", nullptr, 0},
        {"indirect_abc_entries", "antecedent_categories = 'Ada ['", "antecedentCategories", Json::array(), 1},
        {"indirect_abc_entries", "antecedent_categories = '{\"a\":1}'", "antecedentCategories", Json::parse(R"({"a":1})"), 0},
        {"indirect_abc_entries", "behavior_ids = '[\"b1\",7]'", "behaviorIds", nullptr, 1},
        {"indirect_abc_entries", "behavior_ids = '[]'", "behaviorIds", Json::array(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Resets what earlier cases damaged, so that the log lines belong to the column under
        // test.
        exec(false, "UPDATE indirect_abc_sessions SET behaviors = NULL, form_snapshot = NULL");
        exec(false, "UPDATE indirect_abc_entries SET antecedent_categories = '[]', behavior_ids = NULL");
        // Taken after the reset, so the later difference holds just the lines this case adds.
        const std::string before = logged();
        exec(false, std::string("UPDATE ") + c.table + " SET " + c.set);
        const bool round_table = std::string(c.table) == "indirect_abc_sessions";
        Json back = round_table ? ok("get_indirect_abc_session", {{"id", "r1"}}) : ok("get_indirect_abc_entry", {{"id", "e1"}});
        EXPECT_EQ(back[c.member], c.expected);
        const std::string added = logged().substr(before.size());
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), c.lines) << added;
        // `Ada` stands in some of the damaged texts to show that the log does not quote a column's
        // content.
        EXPECT_EQ(added.find("Ada"), std::string::npos) << added;
    }
}

} // namespace
} // namespace corvane::interviews::testing
