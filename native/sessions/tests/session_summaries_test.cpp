// The roster's per-student summary: one grouped read over the sessions that
// are not archived, answered through the dispatcher from the real live and
// demo files, and agreeing with what the full list would give.
#include "sessions/tests/session_fixture.h"

#include <map>

namespace corvane::sessions::testing {
namespace {

// studentId -> "count|lastDate|lastMethod|methods,..."
std::map<std::string, std::string> by_student(const Json& rows)
{
    std::map<std::string, std::string> out;
    for (const auto& row : rows) {
        std::string methods;
        for (const auto& m : row["methods"]) methods += m.get<std::string>() + ",";
        out[row["studentId"].get<std::string>()] = std::to_string(row["count"].get<std::int64_t>()) + "|" +
                                                   row["lastDate"].get<std::string>() + "|" +
                                                   row["lastMethod"].get<std::string>() + "|" + methods;
    }
    return out;
}

Json session(const std::string& id, const std::string& date, const std::string& method, const std::string& student,
             bool demo)
{
    Json s = {{"id", id}, {"studentId", student}, {"studentName", "Ada"}, {"date", date}, {"method", method}};
    if (demo) s["isDemo"] = true;
    return s;
}

TEST_F(SessionDatabases, SummariesCountTheSessionsThatAreNotArchived)
{
    exec(false, "INSERT INTO students (id, name) VALUES ('st3', 'Cy')");
    struct Seed {
        const char* id;
        const char* date;
        const char* method;
        const char* student;
        bool demo;
        bool archived;
    };
    const Seed seeds[] = {
        {"a1", "2024-03-01T10:00:00.000Z", "FREQUENCY", "st1", false, false},
        {"a2", "2024-03-05T08:00:00.000Z", "ABC", "st1", false, false},
        {"a3", "2024-03-02", "FREQUENCY", "st1", false, false},
        // Archived: newer than the rest, yet neither counted nor newest.
        {"a4", "2024-09-09T09:00:00.000Z", "DURATION", "st1", false, true},
        // A student whose every session is archived has no summary.
        {"b1", "2024-04-01", "LATENCY", "st2", false, true},
        {"c1", "2024-01-01", "MOMENTARY_TIME", "st3", false, false},
        // The demo file holds its own caseload.
        {"d1", "2023-05-05", "ANECDOTAL", "st2", true, false},
        {"d2", "2023-05-04", "ANECDOTAL", "st2", true, false},
    };
    for (const auto& s : seeds) {
        ok("create_session", session(s.id, s.date, s.method, s.student, s.demo));
        if (s.archived) ok("archive_session", {{"id", s.id}});
    }

    const std::map<std::string, std::string> live = {{"st1", "3|2024-03-05T08:00:00.000Z|ABC|ABC,FREQUENCY,"},
                                                     {"st3", "1|2024-01-01|MOMENTARY_TIME|MOMENTARY_TIME,"}};
    struct Case {
        const char* name;
        Json args;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"live", Json::object(), live},
        {"live asked for", {{"isDemo", false}}, live},
        {"demo", {{"isDemo", true}}, {{"st2", "2|2023-05-05|ANECDOTAL|ANECDOTAL,"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(by_student(ok("list_student_session_summaries", c.args)), c.expected);
    }

    // The newest session of each summary is the one the full list puts first.
    std::map<std::string, std::string> first_listed;
    for (const auto& s : ok("list_sessions"))
        first_listed.try_emplace(s["studentId"], s["date"].get<std::string>() + "|" + s["method"].get<std::string>());
    for (const auto& row : ok("list_student_session_summaries"))
        EXPECT_EQ(first_listed[row["studentId"]],
                  row["lastDate"].get<std::string>() + "|" + row["lastMethod"].get<std::string>());

    // Restoring the archived session makes it the newest again.
    ok("unarchive_session", {{"id", "a4"}});
    EXPECT_EQ(by_student(ok("list_student_session_summaries"))["st1"],
              "4|2024-09-09T09:00:00.000Z|DURATION|ABC,DURATION,FREQUENCY,");
}

TEST_F(SessionDatabases, SummariesOfAnEmptyCaseloadAreAnEmptyList)
{
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo);
        Json rows = ok("list_student_session_summaries", {{"isDemo", demo}});
        EXPECT_TRUE(rows.is_array());
        EXPECT_TRUE(rows.empty());
    }
}

TEST_F(SessionDatabases, TheNewestSessionOfASummaryBreaksTiesByCreationThenId)
{
    exec(false, "INSERT INTO students (id, name) VALUES ('st3', 'Cy')");
    ok("create_session", session("a1", "2024-03-05", "FREQUENCY", "st1", false));
    ok("create_session", session("a2", "2024-03-05", "ABC", "st1", false));
    ok("create_session", session("a3", "2024-03-05T08:00:00.000Z", "DURATION", "st2", false));
    ok("create_session", session("a4", "2024-03-05", "LATENCY", "st2", false));
    ok("create_session", session("c1", "2024-03-05", "ABC", "st3", false));
    ok("create_session", session("c2", "2024-03-05", "LATENCY", "st3", false));
    exec(false, "UPDATE sessions SET created_at = '2024-03-05 09:00:00' WHERE id IN ('a1', 'c2')");
    exec(false, "UPDATE sessions SET created_at = '2024-03-05 08:00:00' WHERE id IN ('a2', 'c1')");
    std::map<std::string, std::string> newest;
    for (const auto& row : ok("list_student_session_summaries"))
        newest[row["studentId"]] = row["lastSessionId"].get<std::string>() + "|" + row["lastDate"].get<std::string>() +
                                   "|" + row["lastMethod"].get<std::string>() + "|" +
                                   row["lastCreatedAt"].get<std::string>();
    // st1: same date, a1 created later; st2: the timed date is later than the bare one; st3: c2 created later.
    EXPECT_EQ(newest["st1"], "a1|2024-03-05|FREQUENCY|2024-03-05 09:00:00");
    EXPECT_EQ(newest["st2"].substr(0, 27), "a3|2024-03-05T08:00:00.000Z");
    EXPECT_EQ(newest["st3"], "c2|2024-03-05|LATENCY|2024-03-05 09:00:00");
    // Same date and creation: the larger id.
    exec(false, "UPDATE sessions SET created_at = '2024-03-05 09:00:00' WHERE id = 'a2'");
    for (const auto& row : ok("list_student_session_summaries"))
        if (row["studentId"] == "st1") EXPECT_EQ(row["lastSessionId"], "a2");
}

} // namespace
} // namespace corvane::sessions::testing
