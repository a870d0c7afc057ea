// Archiving, un-archiving and deleting a student with everything recorded
// about the student, on real database files and a real audio folder.
#include "interviews/interview_audio.h"
#include "sessions/tests/session_fixture.h"

namespace corvane::roster::testing {
namespace {

using sessions::testing::SessionDatabases;
using commands::Json;
namespace fs = std::filesystem;

// Runs on the databases of SessionDatabases and adds the interview audio folder, so a test can
// check rows and recording files together. fill() gives a student one set of data, and the counts
// the tests expect are the counts it inserts.
class StudentRemoval : public SessionDatabases {
protected:
    void SetUp() override
    {
        SessionDatabases::SetUp();
        // The dereference takes it for granted that there is a folder. It comes from the
        // interviews code rather than from a path made up here, so the files fill() writes lie
        // where the deletion looks for them.
        folder_ = *interviews::interview_audio_folder();
        fs::create_directories(folder_);
    }

    // Everything a student can have, for the student `id` (and some of the
    // same for st2, which must survive).
    void fill(const std::string& id)
    {
        // OR IGNORE lets an id that is already in students keep its row, so fill() can be called
        // for it as well.
        exec(false, "INSERT OR IGNORE INTO students (id, name) VALUES ('" + id + "', 'X')");
        // Three sessions per student, for "abc" the ids abc-s0 to abc-s2. The deletion report
        // counts these three, and one audit log key below refers to the second of them.
        for (int i = 0; i < 3; ++i) ok("create_session", new_session(id + "-s" + std::to_string(i), "2024-03-01", id));
        // The id starts like the student's own sessions but the row belongs to st2, so it must not
        // appear in the count of 3.
        ok("create_session", new_session(id + "-keep", "2024-03-01", "st2"));
        // q is the id in SQL quotes. Cutting its last character drops the closing quote so that a
        // suffix can follow: 'abc' becomes 'abc and then 'abc-i'. The text goes into the statement
        // as it is, so an id passed to fill() must not contain a quote.
        const std::string q = "'" + id + "'";
        exec(false, "INSERT INTO interventions (id, student_id, phase) VALUES (" + q.substr(0, q.size() - 1) + "-i', " + q + ", 'B')");
        exec(false, "INSERT INTO portraits (student_id) VALUES (" + q + ")");
        exec(false, "INSERT INTO planned_observations (id, student_id, student_name, method) VALUES (" +
                        q.substr(0, q.size() - 1) + "-p', " + q + ", 'X', 'ABC')");
        exec(false, "INSERT INTO student_definitions (id, student_id, scope) VALUES (" + q.substr(0, q.size() - 1) + "-d', " + q + ", 'x')");
        exec(false, "INSERT INTO student_abc_tags (id, student_id) VALUES (" + q.substr(0, q.size() - 1) + "-t', " + q + ")");
        // Two behaviors for one student give two rows, hence the 2 for studentFbaClaims in the
        // report.
        exec(false, "INSERT INTO student_fba_claims (student_id, behavior_name, chosen_function) VALUES (" + q +
                        ", 'hit', 'escape'), (" + q + ", 'kick', 'attention')");
        // The deletion report has no count for checkouts, so only a look into the table shows
        // whether they went.
        exec(false, "INSERT INTO checked_out_observations (token, student_id, label, manifest) VALUES (" +
                        q.substr(0, q.size() - 1) + "-c', " + q + ", 'L', '{}')");
        ok("create_interview", {{"interview", {{"id", id + "-iv"}, {"studentId", id}, {"createdAt", "t"}, {"status", "s"},
                                               {"audioPath", (folder_ / ("interview_" + id + "-iv.wav")).string()}}}});
        // Four bytes are enough, because the tests only ask whether the file exists. The name must
        // be the one in audioPath above.
        db::testing::write_file(folder_ / ("interview_" + id + "-iv.wav"), "RIFF");
        // The round comes before its entries, which name it in sessionId.
        ok("create_indirect_abc_session", {{"session", {{"id", id + "-r"}, {"studentId", id}, {"authorName", "a"},
                                                        {"authorRole", "r"}, {"sourceForm", "f"}, {"enteredBy", "e"},
                                                        {"enteredAt", "t"}}}});
        for (int i = 0; i < 2; ++i)
            ok("create_indirect_abc_entry",
               {{"entry", {{"id", id + "-e" + std::to_string(i)}, {"sessionId", id + "-r"}, {"studentId", id},
                           {"incidentDate", "d"}, {"setting", ""}, {"antecedentCategories", Json::array()},
                           {"behavior", "b"}, {"consequenceCategories", Json::array()}, {"createdAt", "t"},
                           {"updatedAt", "t"}}}});
        // In these six keys the student id is the whole tail, for example library:custom:abc.
        for (const std::string key :
             {"library:overrides:", "library:custom:", "library:quickPhrases:", "abcTagSets:student:",
              "indirectAbc:formTemplate:", "retagLog:student:"})
            exec(false, "INSERT INTO settings (key, value) VALUES ('" + key + id + "', '{}')");
        // These keys cannot be found by their tail. The snapshot key has the id in the middle, and
        // the audit logs belong to the student through their JSON value: the first by studentId,
        // the second only by a sessionId such as abc-s1, which leads to the student through its
        // session.
        exec(false, "INSERT INTO settings (key, value) VALUES ('fba:snapshot:fba-" + id + "-1', '{}'), "
                    "('refine-audit-log:1" + id + "', '{\"studentId\":\"" + id + "\"}'), "
                    "('refine-audit-log:2" + id + "', '{\"sessionId\":\"" + id + "-s1\"}')");
    }

    // Sorting in the inner query makes the joined text comparable between two calls. group_concat
    // over no rows is NULL, which COALESCE turns into an empty string.
    std::string settings_keys()
    {
        return text(false, "SELECT COALESCE(group_concat(key, ' '), '') FROM (SELECT key FROM settings ORDER BY key)");
    }

    fs::path folder_;
};

// The two ids differ only in case. SQLite's LIKE ignores the case of ASCII letters, so a deletion
// that relied on a bare LIKE would take the data of "ABC" along.
TEST_F(StudentRemoval, DeleteReportsAndRemovesEverythingOfTheStudentOnly)
{
    fill("abc");
    fill("ABC");
    // Three rows that must survive: an audit log whose value is not JSON, which must not make the
    // deletion fail either, a snapshot of the longer id abcd, which a prefix match without the
    // closing hyphen would hit, and a key the command leaves alone.
    exec(false, "INSERT INTO settings (key, value) VALUES ('refine-audit-log:broken', 'not json'), "
                "('fba:snapshot:fba-abcd-1', '{}'), ('functionOverrides:student:abc', '[]')");

    Json report = ok("delete_student", {{"id", "abc"}});
    // The whole object is compared, so an additional count in the report fails the test as well.
    // Settings keys, checkouts and the audio file are removed without being reported.
    EXPECT_EQ(report, Json({{"sessions", 3}, {"interventions", 1}, {"portraits", 1}, {"plannedObservations", 1},
                            {"interviews", 1}, {"studentDefinitions", 1}, {"studentAbcTags", 1},
                            {"indirectAbcSessions", 1}, {"indirectAbcEntries", 2}, {"studentFbaClaims", 2}}));

    const char* tables[] = {"sessions", "interventions", "portraits", "planned_observations", "interviews",
                            "student_definitions", "student_abc_tags", "indirect_abc_sessions",
                            "indirect_abc_entries", "student_fba_claims", "checked_out_observations"};
    for (const char* t : tables)
        EXPECT_EQ(text(false, std::string("SELECT COUNT(*) FROM ") + t + " WHERE student_id = 'abc'"), "0") << t;
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM sessions WHERE student_id = 'ABC'"), "3");
    // One of the two ids is left; the session count above shows that it is "ABC".
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM students WHERE id IN ('abc', 'ABC')"), "1");
    // Every key of "ABC" stays, and so do keys the front end removes itself.
    const std::string keys = settings_keys();
    for (auto gone : {"library:overrides:abc", "library:custom:abc", "library:quickPhrases:abc", "abcTagSets:student:abc",
                      "indirectAbc:formTemplate:abc", "retagLog:student:abc", "fba:snapshot:fba-abc-1",
                      "refine-audit-log:1abc", "refine-audit-log:2abc"})
        EXPECT_EQ(keys.find(std::string(gone) + " "), std::string::npos) << gone << " in " << keys;
    for (auto kept : {"library:overrides:ABC", "fba:snapshot:fba-ABC-1", "refine-audit-log:1ABC", "refine-audit-log:2ABC",
                      "refine-audit-log:broken", "fba:snapshot:fba-abcd-1", "functionOverrides:student:abc"})
        EXPECT_NE(keys.find(kept), std::string::npos) << kept << " in " << keys;

    EXPECT_FALSE(fs::exists(folder_ / "interview_abc-iv.wav"));
    EXPECT_TRUE(fs::exists(folder_ / "interview_ABC-iv.wav"));
}

// In LIKE an underscore stands for any one character, so an unescaped a_b would also match axb.
TEST_F(StudentRemoval, LikeWildcardsInTheIdMatchNothingElse)
{
    // No student a_b is inserted. The deletion still clears the snapshot key of that id and
    // answers with zero counts.
    exec(false, "INSERT INTO settings (key, value) VALUES ('fba:snapshot:fba-a_b-1', '{}'), "
                "('fba:snapshot:fba-axb-1', '{}'), ('fba:snapshot:fba-a%-1', '{}')");
    Json report = ok("delete_student", {{"id", "a_b"}});
    EXPECT_EQ(report["sessions"], 0);
    EXPECT_EQ(settings_keys(), "fba:snapshot:fba-a%-1 fba:snapshot:fba-axb-1");
}

// Deleting a student has to be one transaction. Each round of the loop breaks one step and then
// expects the rows, the settings and the audio file as they were, which also lets the cases follow
// one another on the same data.
TEST_F(StudentRemoval, AFailureAtAnyStepLeavesEverythingInPlace)
{
    fill("st9");
    // Each injected failure stops one step of the deletion.
    struct Case {
        const char* step;
        const char* trigger;
        const char* code;
    };
    // A row trigger fires only if there is a row to delete, so st9 needs one in each of these
    // tables. The cascade cases work because SQLite also fires delete triggers for rows removed by
    // a foreign key action.
    const Case cases[] = {
        {"claims", "BEFORE DELETE ON main.student_fba_claims", "ConstraintViolation"},
        {"rounds", "BEFORE DELETE ON main.indirect_abc_sessions", "Other"},
        {"entries (cascade)", "BEFORE DELETE ON main.indirect_abc_entries", "Other"},
        {"interviews", "BEFORE DELETE ON main.interviews", "Other"},
        {"settings", "BEFORE DELETE ON main.settings", "ConstraintViolation"},
        {"figure rows", "BEFORE DELETE ON main.figure_participants", "ConstraintViolation"},
        {"student", "BEFORE DELETE ON main.students", "ConstraintViolation"},
        {"sessions (cascade)", "BEFORE DELETE ON main.sessions", "ConstraintViolation"},
        {"checkouts (cascade)", "BEFORE DELETE ON main.checked_out_observations", "ConstraintViolation"},
    };
    // The figure is filed under st2 and st9 only takes part in it, which gives the figure rows
    // case its row.
    exec(false, "INSERT INTO figures (id, filing_student_id, content) VALUES ('f1', 'st2', '{}')");
    exec(false, "INSERT INTO figure_participants (figure_id, student_id) VALUES ('f1', 'st9')");
    const std::string before_keys = settings_keys();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // RAISE(ABORT) undoes only the statement that hit it, so the earlier steps come back only
        // if the command rolls back its transaction. A TEMP trigger exists just for the connection
        // that created it, so the command must run on the one exec uses.
        exec(false, std::string("CREATE TEMP TRIGGER fail_step ") + c.trigger +
                        " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        Json error = refused("delete_student", {{"id", "st9"}});
        EXPECT_EQ(error["code"], c.code) << error.dump();
        // The next case creates a trigger of the same name, so this one has to go first.
        exec(false, "DROP TRIGGER temp.fail_step");

        EXPECT_EQ(text(false, "SELECT COUNT(*) FROM students WHERE id = 'st9'"), "1");
        EXPECT_EQ(text(false, "SELECT COUNT(*) FROM sessions WHERE student_id = 'st9'"), "3");
        EXPECT_EQ(text(false, "SELECT COUNT(*) FROM indirect_abc_entries WHERE student_id = 'st9'"), "2");
        EXPECT_EQ(text(false, "SELECT COUNT(*) FROM interviews"), "1");
        EXPECT_EQ(text(false, "SELECT COUNT(*) FROM student_fba_claims"), "2");
        EXPECT_EQ(text(false, "SELECT COUNT(*) FROM figure_participants"), "1");
        EXPECT_EQ(settings_keys(), before_keys);
        // A deleted file cannot be rolled back, so it may only be removed once the database part
        // has succeeded.
        EXPECT_TRUE(fs::exists(folder_ / "interview_st9-iv.wav"));
    }
    // An incident of another student's round that names this student keeps
    // the student: the deletion fails whole on the foreign key.
    ok("create_indirect_abc_entry",
       {{"entry", {{"id", "foreign"}, {"sessionId", "st9-r"}, {"studentId", "st9"}, {"incidentDate", "d"},
                   {"setting", ""}, {"antecedentCategories", Json::array()}, {"behavior", "b"},
                   {"consequenceCategories", Json::array()}, {"createdAt", "t"}, {"updatedAt", "t"}}}});
    exec(false, "UPDATE indirect_abc_entries SET session_id = (SELECT id FROM indirect_abc_sessions LIMIT 1), student_id = 'st9'");
    fill("st8");
    // Possible only now that fill("st8") has made the round. The entry then sits in a round of st8
    // while naming st9, so it does not go away with the rounds of st9.
    exec(false, "UPDATE indirect_abc_entries SET session_id = 'st8-r' WHERE id = 'foreign'");
    EXPECT_EQ(refused("delete_student", {{"id", "st9"}})["code"], "ConstraintViolation");
    EXPECT_TRUE(fs::exists(folder_ / "interview_st9-iv.wav"));

    // The two are st8's own entries; the one naming st9 in the same round is not counted.
    EXPECT_EQ(ok("delete_student", {{"id", "st8"}})["indirectAbcEntries"], 2);
}

// Archiving stamps the student and its sessions with the same time, and un-archiving goes by that
// time to tell them from sessions archived on their own.
TEST_F(StudentRemoval, ArchivingPairsTheStudentWithItsSessions)
{
    ok("create_session", new_session("own"));
    ok("create_session", new_session("with-student"));
    exec(false, "UPDATE sessions SET archived_at = '2020-01-01 00:00:00' WHERE id = 'own'");
    ok("archive_student", {{"id", "st1"}});
    const std::string first = text(false, "SELECT archived_at FROM students WHERE id = 'st1'");
    EXPECT_EQ(text(false, "SELECT archived_at FROM sessions WHERE id = 'with-student'"), first);

    ok("create_session", new_session("later"));
    // A fixed past time on both rows makes the next check meaningful: had the second archiving
    // used the current time, it would not read 2021.
    exec(false, "UPDATE students SET archived_at = '2021-01-01 00:00:00' WHERE id = 'st1'");
    exec(false, "UPDATE sessions SET archived_at = '2021-01-01 00:00:00' WHERE id = 'with-student'");
    ok("archive_student", {{"id", "st1"}});
    EXPECT_EQ(text(false, "SELECT archived_at FROM students WHERE id = 'st1'"), "2021-01-01 00:00:00");
    // Archiving an archived student keeps its time and gives that time, not the current one, to a
    // session added since.
    EXPECT_EQ(text(false, "SELECT archived_at FROM sessions WHERE id = 'later'"), "2021-01-01 00:00:00");

    ok("unarchive_student", {{"id", "st1"}});
    EXPECT_EQ(text(false, "SELECT COALESCE(archived_at, 'NULL') FROM students WHERE id = 'st1'"), "NULL");
    // "own" keeps its 2020 time because it differs from the student's. Without COALESCE an
    // un-archived session would vanish from the text, as joining with NULL gives NULL and
    // group_concat skips it.
    EXPECT_EQ(text(false, "SELECT group_concat(id || '=' || COALESCE(archived_at, 'NULL'), ' ') FROM "
                          "(SELECT * FROM sessions ORDER BY id)"),
              "later=NULL own=2020-01-01 00:00:00 with-student=NULL");
    // A student that is not archived and an id that does not exist both answer ok rather than an
    // error.
    ok("unarchive_student", {{"id", "st1"}});
    ok("archive_student", {{"id", "nobody"}});
}

} // namespace
} // namespace corvane::roster::testing
