// The session record through import, get and the lists, in both databases:
// every member arrives back, JSON columns hold sorted compact text, flags are
// integers, and unreadable stored JSON never fails a read.
#include "sessions/session_record.h"
#include "sessions/tests/session_fixture.h"

namespace corvane::sessions::testing {
namespace {

// A record that sets all 56 members, its JSON objects written with their keys
// out of order.
Json full_session(const std::string& id)
{
    Json s = Json::object();
    const char* texts[] = {"sessionCode", "phase", "context", "sessionNotes", "archivedAt", "aiSummary",
                           "functionAnalysis", "contextualizedAnalysis", "sessionDigest", "sessionDigestKey",
                           "writeUpDraft", "writeUpPlainText", "writeUpTemplateId", "writeUpUpdatedAt",
                           "writeUpStatus", "writeUpTitle", "source", "latencyStimulus", "sessionKind", "teacher",
                           "aiSummarySourceHash", "rasterViewMode", "durationViewMode"};
    // Each value carries its own member name, as in "v-phase", so two members swapped on the way
    // to their columns or back would fail the comparison.
    for (const char* t : texts) s[t] = std::string("v-") + t;
    const char* jsons[] = {"logEntries", "abcEntries", "narrativeEntries", "durationEntries", "latencyEntries",
                           "summaryData", "activityLog", "hashtagEvents", "aiValidationState", "peerData",
                           "frequencyEvents", "abcTags", "activitySet", "aiSummaryModel", "pauses",
                           "refinementPending"};
    // The text puts "z" before "a" and "y" before "b", while the column check in the first test
    // expects both levels sorted. "m" holds the member's name, so the JSON values differ from each
    // other too.
    for (const char* j : jsons) s[j] = Json::parse(std::string(R"({"z":1,"a":[{"y":2,"b":3}],"m":")") + j + "\"}");
    s["id"] = id;
    s["studentId"] = "st1";
    s["studentName"] = "Ada";
    s["date"] = "2024-03-02T09:00:00.000Z";
    s["method"] = "ABC";
    s["behaviors"] = Json::parse(R"([{"name":"Hit","id":"b1"}])");
    s["data"] = Json::parse(R"([[true,false]])");
    s["duration"] = 600;
    s["observationDuration"] = 600.4;
    s["intervalCount"] = 40;
    s["intervalSec"] = 15;
    s["peerEveryN"] = 5;
    // Fixed past times, so a test can tell a time kept from the record from one set during the
    // import.
    s["createdAt"] = "2024-03-02 09:00:00";
    s["updatedAt"] = "2024-03-02 09:30:00";
    // The flags mix true and false, so the stored form of both is checked.
    s["peerEnabled"] = true;
    s["promptEachInterval"] = false;
    s["dateOnly"] = true;
    return s;
}

TEST_F(SessionDatabases, AFullRecordComesBackWholeFromEitherDatabase)
{
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "live");
        const std::string id = demo ? "s-demo" : "s-live";
        Json record = full_session(id);
        ok("import_session", {{"session", record}, {"isDemo", demo}});

        Json back = ok("get_session", {{"id", id}, {"isDemo", demo}});
        // The 23 texts, 16 JSON values and 17 members set singly in full_session make 56. A member
        // added to the record has to be added there as well, and this count changed.
        ASSERT_EQ(back.size(), 56u);
        EXPECT_EQ(back, record) << back.dump();
        // Only the chosen database holds it.
        EXPECT_TRUE(ok("get_session", {{"id", id}, {"isDemo", !demo}}).is_null());

        const std::string where = " FROM sessions WHERE id = '" + id + "'";
        EXPECT_EQ(text(demo, "SELECT summary_data" + where),
                  R"({"a":[{"b":3,"y":2}],"m":"summaryData","z":1})");
        EXPECT_EQ(text(demo, "SELECT behaviors" + where), R"([{"id":"b1","name":"Hit"}])");
        // The pieces run together without separators: "integer" and 1 for peer_enabled, "integer"
        // and 0 for prompt_each_interval, then 1 for date_only.
        EXPECT_EQ(text(demo, "SELECT typeof(peer_enabled) || peer_enabled || typeof(prompt_each_interval) || "
                             "prompt_each_interval || date_only" + where),
                  "integer1integer01");
        EXPECT_EQ(text(demo, "SELECT typeof(observation_duration) || observation_duration" + where), "real600.4");
        // This column has no member in the record, so an import leaves it NULL.
        EXPECT_EQ(text(demo, "SELECT COALESCE(session_digest_version, 'NULL')" + where), "NULL");
    }
}

TEST_F(SessionDatabases, ImportRefusesRecordsTheReaderDoesNotAccept)
{
    struct Case {
        const char* name;
        Json session;
        std::string reason;
    };
    // The column's spelling does not stand in for the member's: the flag is present as
    // peer_enabled and still counts as missing.
    Json no_peer = full_session("x");
    no_peer.erase("peerEnabled");
    no_peer["peer_enabled"] = true;
    // Leaving `data` out is refused, whereas an explicit null is accepted, as the replacing import
    // in the next test shows.
    Json no_data = full_session("x");
    no_data.erase("data");
    Json fraction = full_session("x");
    // `duration` takes whole numbers only, unlike `observationDuration`, which full_session sets
    // to 600.4.
    fraction["duration"] = 12.5;
    // The array form, values in declaration order.
    Json long_array = Json::array();
    // An array carries no names, so each value must stand at the position json_keys gives its
    // member.
    for (auto key : records::json_keys<sessions::Session>()) long_array.push_back(full_session("x")[std::string(key)]);
    Json short_array = long_array;
    short_array.erase(short_array.size() - 1);
    // The array with exactly 56 values is accepted, which shows that the 55 and 57 cases below
    // fail for their length alone. The row is deleted again so that the final count can be 0.
    ok("import_session", {{"session", long_array}});
    ok("delete_session", {{"id", "x"}});
    // Appended only after the 56-value array was copied and imported; moving this up would change
    // both of those cases.
    long_array.push_back(nullptr);
    const Case cases[] = {
        {"snake_case flag", no_peer, "missing field `peerEnabled`"},
        {"no data", no_data, "missing field `data`"},
        {"fractional duration", fraction, "invalid type: floating point `12.5`, expected i64"},
        {"55 elements", short_array, "invalid length 55, expected struct Session with 56 elements"},
        {"57 elements", long_array, "invalid length 57, expected fewer elements in array"},
        {"text", "x", "invalid type: string \"x\", expected struct Session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json error = refused("import_session", {{"session", c.session}});
        EXPECT_EQ(error, "invalid args `session` for command `import_session`: " + c.reason);
    }
    // No refused import left a row behind.
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(SessionDatabases, ImportReplacesAStoredRowAndKeepsItsOwnTimes)
{
    Json record = full_session("s1");
    ok("import_session", {{"session", record}});
    ok("archive_session", {{"id", "s1"}});
    // Explicit nulls must overwrite what the first import and the archiving stored; a merge that
    // skipped nulls would leave the old values in place.
    record["archivedAt"] = nullptr;
    record["data"] = nullptr;
    record["observationDuration"] = 12.5;
    ok("import_session", {{"session", record}});
    Json back = ok("get_session", {{"id", "s1"}});
    EXPECT_TRUE(back["archivedAt"].is_null());
    EXPECT_TRUE(back["data"].is_null());
    EXPECT_EQ(back["createdAt"], "2024-03-02 09:00:00");
    EXPECT_EQ(back["updatedAt"], "2024-03-02 09:30:00");
    // A null member is stored as SQL NULL. The JSON text null would come back in lower case and
    // fail here.
    EXPECT_EQ(text(false, "SELECT COALESCE(data, 'NULL') FROM sessions"), "NULL");

    // A null `behaviors` passes the reader but not the column.
    record["behaviors"] = nullptr;
    // This refusal comes from the database, so it is an object with a code, not the plain "invalid
    // args" string the reader gives.
    Json error = refused("import_session", {{"session", record}});
    EXPECT_EQ(error["code"], "ConstraintViolation") << error.dump();
}

TEST_F(SessionDatabases, CorruptStoredJsonReadsAsNullAndIsLoggedWithoutItsContent)
{
    ok("create_session", new_session("s1"));
    // Written with direct SQL to put text in the columns that is not JSON. One column is optional
    // and the other required, and the log lines below name a different parse function for each.
    exec(false, "UPDATE sessions SET log_entries = '{\"secret pupil note', behaviors = 'not json [Ada]' WHERE id = 's1'");

    Json one = ok("get_session", {{"id", "s1"}});
    EXPECT_TRUE(one["logEntries"].is_null());
    EXPECT_TRUE(one["behaviors"].is_null());
    EXPECT_EQ(one["method"], "FREQUENCY");
    EXPECT_EQ(ok("list_sessions").size(), 1u);

    // Read only after both commands, because logged() stops the log before it opens the file and
    // then starts it again.
    const std::string log = logged();
    EXPECT_NE(log.find("parse_optional_json_col: corrupt JSON in column \"log_entries\": syntax error at byte"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("parse_json_col: corrupt JSON in column \"behaviors\""), std::string::npos) << log;
    // The log may name the column and the byte position but not quote the stored text. Both
    // corrupt values carry a marker word for this, "secret" and "Ada".
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ada"), std::string::npos) << log;
    // The stored text stays until the member is written again.
    EXPECT_EQ(text(false, "SELECT log_entries FROM sessions"), "{\"secret pupil note");
}

TEST_F(SessionDatabases, StoredFormsOfTheRowReader)
{
    ok("create_session", new_session("s1"));
    struct Case {
        const char* set;
        const char* member;
        Json expected;
    };
    // Any nonzero flag reads as true, and NULL stays distinct from 0: dateOnly gives null for one
    // and false for the other.
    const Case cases[] = {
        {"peer_enabled = 2", "peerEnabled", true},
        {"date_only = 0", "dateOnly", false},
        {"date_only = NULL", "dateOnly", nullptr},
        {"observation_duration = 600", "observationDuration", 600},
        {"observation_duration = 600.4", "observationDuration", 600.4},
        {"data = NULL", "data", nullptr},
        {"behaviors = '[]'", "behaviors", Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // No WHERE is needed with a single row. The changes pile up on it from case to case, so
        // each case checks only the member it has just set.
        exec(false, std::string("UPDATE sessions SET ") + c.set);
        EXPECT_EQ(ok("get_session", {{"id", "s1"}})[c.member], c.expected);
    }
}

TEST_F(SessionDatabases, AValueOfTheWrongStorageClassFailsTheListButNotOtherRows)
{
    ok("create_session", new_session("good"));
    ok("create_session", new_session("bad"));
    // 15.5 has a fraction, so SQLite keeps it as a REAL even in a column with integer affinity;
    // 15.0 would be turned into an integer there.
    exec(false, "UPDATE sessions SET interval_sec = 15.5 WHERE id = 'bad'");
    // Unlike corrupt JSON, which reads as null, a number of the wrong kind fails the whole list.
    // Reading the good session by its id never touches the bad row and still works.
    Json error = refused("list_sessions");
    EXPECT_TRUE(error.contains("code")) << error.dump();
    EXPECT_EQ(ok("get_session", {{"id", "good"}})["id"], "good");
}

} // namespace
} // namespace corvane::sessions::testing
