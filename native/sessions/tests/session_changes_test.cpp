// Creating, updating, relabelling, archiving and deleting sessions through
// the dispatcher, with what each leaves in the table.
#include "sessions/tests/session_fixture.h"

namespace corvane::sessions::testing {
namespace {

// Planted as updated_at before the call under test. Two calls within one second would give the
// same datetime('now') text, so comparing with a time far in the past is what shows reliably
// whether a row was touched.
constexpr const char* kOldTime = "2000-01-01 00:00:00";

// Creates the same id twice with different phases and checks that the first row survives.
TEST_F(SessionDatabases, CreateStoresDefaultsAndNeverOverwrites)
{
    Json args = new_session("s1");
    args["logEntries"] = Json::array();
    args["summaryData"] = {{"sessionDurationMin", 30}, {"behaviors", Json::array()}};
    args["observationDuration"] = 12.5;
    args["promptEachInterval"] = false;
    args["phase"] = "Baseline";
    ok("create_session", args);
    // Joining with || gives NULL as soon as one operand is NULL, hence the COALESCE around the two
    // columns that were not sent. The expected text reads as [] for behaviors, data and
    // log_entries, NULL for abc_entries, 0 for peer_enabled, NULL for date_only and 0 for the
    // false in promptEachInterval.
    EXPECT_EQ(text(false, "SELECT behaviors || data || log_entries || COALESCE(abc_entries, 'NULL') || peer_enabled || "
                          "COALESCE(date_only, 'NULL') || prompt_each_interval FROM sessions"),
              "[][][]NULL0NULL0");
    // The members come back in key order, not in the order in which they were set above.
    EXPECT_EQ(text(false, "SELECT summary_data FROM sessions"), R"({"behaviors":[],"sessionDurationMin":30})");
    EXPECT_EQ(text(false, "SELECT observation_duration FROM sessions"), "12.5");

    // The second call differs in its phase, so a row that was overwritten would show Intervention.
    args["phase"] = "Intervention";
    ok("create_session", args);
    EXPECT_EQ(text(false, "SELECT phase FROM sessions"), "Baseline");
    // The same query with the flag set to true finds nothing, so the session was stored on one
    // side only.
    EXPECT_EQ(text(true, "SELECT COUNT(*) FROM sessions"), "0");
}

// Covers two stages of refusal: arguments that do not fit the command, and well-formed arguments
// that the table's constraints reject. Neither may leave a row behind.
TEST_F(SessionDatabases, CreateRefusals)
{
    Json fraction = new_session("s1");
    fraction["duration"] = 12.5;
    // The message is compared whole, so its wording is part of what the test fixes.
    EXPECT_EQ(refused("create_session", fraction),
              "invalid args `duration` for command `create_session`: invalid type: floating point `12.5`, expected i64");
    Json no_name = new_session("s1");
    no_name.erase("studentName");
    EXPECT_EQ(refused("create_session", no_name), "invalid args `studentName` for command `create_session`: command "
                                                  "create_session missing required key studentName");
    struct Case {
        const char* name;
        Json args;
    };
    // The arguments are well formed here. A method name that the table does not accept and a
    // student that does not exist get as far as the INSERT, where ON CONFLICT(id) does not cover
    // them.
    Json alias = new_session("s1");
    alias["method"] = "MOMENTARY_TIME_SAMPLING";
    const Case constraint_cases[] = {{"aliased method", alias}, {"unknown student", new_session("s1", "2024", "nobody")}};
    for (const auto& c : constraint_cases) {
        SCOPED_TRACE(c.name);
        Json error = refused("create_session", c.args);
        EXPECT_EQ(error["code"], "ConstraintViolation") << error.dump();
    }
    // Checked once at the end, which covers every refused call above.
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM sessions"), "0");
}

// One update and what it must leave behind. The probe is an SQL expression, so a case can look at
// the storage class with typeof or join several columns into one text.
struct UpdateCase {
    const char* name;
    const char* updates;
    const char* probe;    // SQL over the row after the update
    const char* expected; // its text
    bool touches_updated_at;
};

class SessionUpdates : public SessionDatabases, public ::testing::WithParamInterface<UpdateCase> {};

// Each case starts from its own session with a known phase and update time, so that an update that
// should do nothing can be told from one that does.
TEST_P(SessionUpdates, WritesWhatTheKeysSay)
{
    const auto& c = GetParam();
    ok("create_session", new_session("s1"));
    // The phase A is what the cases without a writable key expect to find unchanged.
    exec(false, std::string("UPDATE sessions SET updated_at = '") + kOldTime + "', phase = 'A'");
    EXPECT_TRUE(ok("update_session", {{"id", "s1"}, {"updates", Json::parse(c.updates)}}).is_null());
    EXPECT_EQ(text(false, std::string("SELECT ") + c.probe + " FROM sessions"), c.expected);
    // The comparison yields whether the time moved, and that is matched against the case's flag.
    // An update that moves it needlessly fails just like one that forgets to.
    EXPECT_EQ(text(false, "SELECT updated_at FROM sessions") != kOldTime, c.touches_updated_at);
    // Whatever was written, the row still reads.
    EXPECT_EQ(ok("list_sessions").size(), 1u);
}

// The source, sessionKind, archivedAt and peerEveryN keys are absent from the update table, so
// that case behaves like one with unknown keys: nothing is written and the time stays. A probe
// with typeof puts the storage class before the value, so integer12/300 means that 12.0 was stored
// as the integer 12 and 300.0 reads as 300. In integer101 the class is followed by the three flags
// 1, 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionUpdates,
    ::testing::Values(
        UpdateCase{"phase", R"({"phase":"Baseline"})", "phase", "Baseline", true},
        UpdateCase{"null phase", R"({"phase":null})", "COALESCE(phase, 'NULL')", "NULL", true},
        UpdateCase{"nothing", R"({})", "phase", "A", false},
        UpdateCase{"only unknown", R"({"notes":"x","observationEntries":[]})", "phase", "A", false},
        UpdateCase{"view mode", R"({"rasterViewMode":"grid"})", "raster_view_mode", "grid", false},
        UpdateCase{"view mode and phase", R"({"rasterViewMode":"grid","phase":"B"})", "raster_view_mode || phase",
                   "gridB", true},
        UpdateCase{"not writable", R"({"source":"manual","sessionKind":"recorded","archivedAt":null,"peerEveryN":3})",
                   "COALESCE(source, 'NULL') || COALESCE(peer_every_n, 'NULL')", "NULLNULL", false},
        UpdateCase{"sorted JSON under the column name", R"({"summary_data":{"b":1,"a":2}})", "summary_data",
                   R"({"a":2,"b":1})", true},
        UpdateCase{"string into a JSON column", R"({"summaryData":"x"})", "summary_data", "\"x\"", true},
        UpdateCase{"string into a text column", R"({"aiSummary":"x"})", "ai_summary", "x", true},
        // Any other value goes in by its JSON type, and the column's text
        // affinity keeps it text, so the row still reads.
        UpdateCase{"number into a text column", R"({"sessionNotes":5})", "typeof(session_notes) || session_notes",
                   "text5", true},
        UpdateCase{"fraction into a text column", R"({"phase":2.5})", "typeof(phase) || phase", "text2.5", true},
        UpdateCase{"flag into a text column", R"({"teacher":true})", "typeof(teacher) || teacher", "text1", true},
        UpdateCase{"document into a text column", R"({"writeUpDraft":{"type":"doc","content":[]}})",
                   "typeof(write_up_draft) || write_up_draft", R"(text{"content":[],"type":"doc"})", true},
        UpdateCase{"flag", R"({"promptEachInterval":true,"dateOnly":false})",
                   "typeof(prompt_each_interval) || prompt_each_interval || date_only", "integer10", true},
        UpdateCase{"fractional seconds", R"({"observationDuration":612.5})", "observation_duration", "612.5", true},
        UpdateCase{"integer", R"({"intervalSec":15})", "typeof(interval_sec) || interval_sec", "integer15", true},
        // Numbers and flags go in whenever the row reader reads them back.
        UpdateCase{"flags as 1 and 0", R"({"promptEachInterval":1,"dateOnly":0,"peerEnabled":1})",
                   "typeof(prompt_each_interval) || prompt_each_interval || date_only || peer_enabled", "integer101", true},
        UpdateCase{"whole seconds", R"({"observationDuration":600})",
                   "typeof(observation_duration) || observation_duration", "integer600", true},
        UpdateCase{"whole number written with a point", R"({"interval_count":12.0,"duration":300.0})",
                   "typeof(interval_count) || interval_count || '/' || duration", "integer12/300", true},
        UpdateCase{"flag into an integer column", R"({"intervalCount":true})",
                   "typeof(interval_count) || interval_count", "integer1", true},
        UpdateCase{"later spelling wins", R"({"logEntries":[1],"log_entries":[2]})", "log_entries", "[2]", true}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "view mode
        // and phase" becomes view_mode_and_phase. Case names must still differ after this
        // replacement, as duplicate test names are rejected.
        std::string name = info.param.name;
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Sends values that would make the row unreadable and checks that each refusal names the offending
// key and that nothing was written.
TEST_F(SessionDatabases, UpdateRefusesAValueItsColumnCouldNotBeReadBackFrom)
{
    ok("create_session", new_session("s1"));
    exec(false, std::string("UPDATE sessions SET updated_at = '") + kOldTime + "'");
    struct Case {
        const char* updates;
        const char* key;
    };
    // The message names the key in the spelling that was sent, so both spellings appear here.
    // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed column
    // value. 0.5 is a number but neither 0 nor 1, so it is no flag.
    const Case cases[] = {
        {R"({"duration":12.5})", "`duration`"},
        {R"({"interval_sec":"15"})", "`interval_sec`"},
        {R"({"intervalCount":[1]})", "`intervalCount`"},
        {R"({"interval_sec":18446744073709551615})", "`interval_sec`"},
        {R"({"peerEnabled":"yes"})", "`peerEnabled`"},
        {R"({"promptEachInterval":0.5})", "`promptEachInterval`"},
        {R"({"date_only":{"on":true}})", "`date_only`"},
        {R"({"observationDuration":"600"})", "`observationDuration`"},
        {R"({"observation_duration":[600]})", "`observation_duration`"},
        // One bad member refuses the whole update, the good one included.
        {R"({"phase":"B","dateOnly":"no"})", "`dateOnly`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updates);
        Json error = refused("update_session", {{"id", "s1"}, {"updates", Json::parse(c.updates)}});
        // The code is Other and not ConstraintViolation, which shows that the value was stopped
        // before the database had to reject it.
        EXPECT_EQ(error["code"], "Other") << error.dump();
        EXPECT_NE(error["message"].get<std::string>().find(c.key), std::string::npos) << error.dump();
    }
    // Holds for all ten refusals at once. The phase is still NULL although the last case also sent
    // a valid phase B.
    EXPECT_EQ(text(false, "SELECT updated_at || COALESCE(phase, 'NULL') FROM sessions"), std::string(kOldTime) + "NULL");
    EXPECT_EQ(ok("list_sessions").size(), 1u);
}

// Separates an updates argument of the wrong shape, a value that the database rejects, and an id
// that matches nothing.
TEST_F(SessionDatabases, UpdateErrorsOfShapeAndConstraint)
{
    ok("create_session", new_session("s1"));
    exec(false, std::string("UPDATE sessions SET updated_at = '") + kOldTime + "'");
    Json error = refused("update_session", {{"id", "s1"}, {"updates", Json::array()}});
    EXPECT_EQ(error, Json({{"code", "Other"}, {"message", "updates must be a JSON object"}}));
    // A null passes the type check on the keys, so it is the table's constraint on behaviors that
    // refuses it, hence the different code.
    error = refused("update_session", {{"id", "s1"}, {"updates", {{"behaviors", nullptr}}}});
    EXPECT_EQ(error["code"], "ConstraintViolation");
    // The rejected UPDATE would have set a new time too; the old one shows that the statement had
    // no effect at all.
    EXPECT_EQ(text(false, "SELECT updated_at FROM sessions"), kOldTime);
    // Updating an unknown session succeeds with null.
    EXPECT_TRUE(ok("update_session", {{"id", "nobody"}, {"updates", {{"phase", "X"}}}}).is_null());
}

// Runs two relabellings over the same rows; the second starts from what the first one left.
TEST_F(SessionDatabases, PhasesRelabelOnlyTheSessionsInRange)
{
    struct Row {
        const char* id;
        const char* date;
        const char* phase; // nullptr for NULL
        const char* context;
    };
    // Each row probes one condition. The dates before and after lie one day outside the range,
    // while the row named empty lies late on its last day and has an empty phase instead of NULL.
    const Row rows[] = {
        {"before", "2024-02-28T10:00:00Z", nullptr, nullptr},
        {"unlabelled", "2024-03-01T08:00:00Z", nullptr, nullptr},
        {"empty", "2024-03-05T23:00:00Z", "", "MATH"},
        {"labelled", "2024-03-02T10:00:00Z", "Baseline", nullptr},
        {"other context", "2024-03-03T10:00:00Z", nullptr, "Reading"},
        {"after", "2024-03-06T10:00:00Z", nullptr, nullptr},
    };
    for (const auto& r : rows) {
        Json args = new_session(r.id, r.date);
        if (r.phase) args["phase"] = r.phase;
        if (r.context) args["context"] = r.context;
        ok("create_session", args);
    }
    // Creating the rows set current times, so they are all reset before the first relabelling.
    exec(false, std::string("UPDATE sessions SET updated_at = '") + kOldTime + "'");
    // Gives the phase and whether the update time moved, so Intervention/1 is a relabelled row and
    // NULL/0 an untouched one.
    auto phase_of = [&](const char* id) {
        return text(false, std::string("SELECT COALESCE(phase, 'NULL') || '/' || (updated_at <> '") + kOldTime +
                               "') FROM sessions WHERE id = '" + id + "'");
    };

    // The empty oldPhase counts as none, so rows that already have a label are left alone. The row
    // with context MATH must match Math, and the one without any context must match too.
    ok("update_session_phases", {{"studentId", "st1"}, {"startDate", "2024-03-01"}, {"endDate", "2024-03-05"},
                                 {"newPhase", "Intervention"}, {"context", "Math"}, {"oldPhase", ""}});
    EXPECT_EQ(phase_of("before"), "NULL/0");
    EXPECT_EQ(phase_of("unlabelled"), "Intervention/1");
    EXPECT_EQ(phase_of("empty"), "Intervention/1");
    // In range and without a context, but it already has a label.
    EXPECT_EQ(phase_of("labelled"), "Baseline/0");
    // Reading is the one context that differs from the requested one.
    EXPECT_EQ(phase_of("other context"), "NULL/0");
    EXPECT_EQ(phase_of("after"), "NULL/0");

    // Renaming the phase carries its sessions along; no end date means no bound.
    ok("update_session_phases", {{"studentId", "st1"}, {"startDate", "2024-03-01"}, {"newPhase", "B"},
                                 {"oldPhase", "Baseline"}, {"endDate", nullptr}});
    // Baseline is the old phase named in this call, so the label is replaced this time.
    EXPECT_EQ(phase_of("labelled"), "B/1");
    // Reached because there is no end date, and matched because unlabelled sessions go along with
    // the named phase.
    EXPECT_EQ(phase_of("after"), "B/1");
    // The first call gave this row a label other than Baseline, so the second passes it by.
    EXPECT_EQ(phase_of("unlabelled"), "Intervention/1");
}

// Checks the three filters for both list commands, their order by date, and the times that
// archiving and unarchiving write.
TEST_F(SessionDatabases, ArchiveFiltersAndOrder)
{
    // Two sessions share a day, one without a time. As text 2024-03-01 is a prefix of
    // 2024-03-01T09:00:00Z and sorts below it, so with the newest first it comes after.
    ok("create_session", new_session("old", "2024-03-01"));
    ok("create_session", new_session("newer", "2024-03-01T09:00:00Z"));
    ok("create_session", new_session("newest", "2024-03-03"));
    ok("create_session", new_session("other", "2024-03-02", "st2"));
    ok("archive_session", {{"id", "old"}});

    // Every id is followed by a space, the last one included, so the expected texts end in a space
    // and an empty list gives an empty text.
    auto ids = [&](const Json& list) {
        std::string out;
        for (const auto& s : list) out += s["id"].get<std::string>() + " ";
        return out;
    };
    struct Case {
        const char* name;
        const char* command;
        Json args;
        std::string expected;
    };
    // The case "archived wins" sets both flags and must give the same list as archivedOnly alone.
    // An unknown student gives an empty list and not an error.
    const Case cases[] = {
        {"active", "list_sessions", Json::object(), "newest other newer "},
        {"all", "list_sessions", {{"includeArchived", true}}, "newest other newer old "},
        {"archived wins", "list_sessions", {{"includeArchived", true}, {"archivedOnly", true}}, "old "},
        {"student active", "list_sessions_for_student", {{"studentId", "st1"}}, "newest newer "},
        {"student all", "list_sessions_for_student", {{"studentId", "st1"}, {"includeArchived", true}},
         "newest newer old "},
        {"student archived", "list_sessions_for_student", {{"studentId", "st1"}, {"archivedOnly", true}}, "old "},
        {"nobody", "list_sessions_for_student", {{"studentId", "nobody"}}, ""},
        {"demo", "list_sessions", {{"isDemo", true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(ok(c.command, c.args)), c.expected);
    }

    // Every row gets a known archive time, so that a new one written to a row already archived can
    // be noticed.
    exec(false, "UPDATE sessions SET archived_at = '2001-01-01 00:00:00', updated_at = '2001-01-01 00:00:00'");
    ok("archive_session", {{"id", "old"}});
    EXPECT_NE(text(false, "SELECT archived_at FROM sessions WHERE id = 'old'"), "2001-01-01 00:00:00");
    ok("unarchive_session", {{"id", "newest"}});
    // NULL1 joins the cleared archive time with a 1 for the moved update time.
    EXPECT_EQ(text(false, "SELECT COALESCE(archived_at, 'NULL') || (updated_at <> '2001-01-01 00:00:00') FROM "
                          "sessions WHERE id = 'newest'"),
              "NULL1");
}

// Deletes one stored session and one that does not exist, then checks what remains of the rows
// that pointed at them.
TEST_F(SessionDatabases, DeleteMarksTheCheckoutsLandedIntoTheSession)
{
    ok("create_session", new_session("s1"));
    // This plan names s1 as its completed session. Afterwards the row must still be there with
    // that link cleared.
    exec(false, "INSERT INTO planned_observations (id, student_id, student_name, method, completed_session_id) "
                "VALUES ('p1', 'st1', 'Ada', 'ABC', 's1')");
    // The checkout t1 was returned into s1 and t2 into gone, an id for which no session is stored.
    for (const char* token : {"t1", "t2"})
        exec(false, std::string("INSERT INTO checked_out_observations (token, student_id, label, manifest, "
                                "returned_session_id) VALUES ('") +
                        token + "', 'st1', 'L', '{}', '" + (std::string(token) == "t1" ? "s1" : "gone") + "')");
    ok("delete_session", {{"id", "s1"}});
    // There is no row to delete here, yet the call must succeed and still mark t2.
    ok("delete_session", {{"id", "gone"}});
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM sessions"), "0");
    // Both checkouts count, so the marking does not depend on a session having been deleted.
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM checked_out_observations WHERE reviewed_at IS NOT NULL"), "2");
    EXPECT_EQ(text(false, "SELECT COALESCE(completed_session_id, 'NULL') FROM planned_observations"), "NULL");
}

} // namespace
} // namespace corvane::sessions::testing
