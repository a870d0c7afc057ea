// list_sessions writes its reply straight to JSON text from the columns; the
// page must get exactly the dump of the sessions the tree path reads.
#include "app/all_commands.h"
#include "sessions/tests/session_fixture.h"

#include "commands/json_writer.h"
#include "records/record.h"
#include "sessions/session_record.h"

namespace corvane::sessions::testing {
namespace {

class SessionListText : public SessionDatabases {
protected:
    Json tree_path(const std::string& where)
    {
        const std::string sql = "SELECT " + records::column_list<Session>() + " FROM sessions " + where + " ORDER BY date DESC";
        auto rows = records::read_rows<Session>(connection(false), sql);
        EXPECT_TRUE(rows.has_value()) << rows.error().message;
        Json list = Json::array();
        for (auto& session : *rows) list.push_back(records::to_json(std::move(session)));
        return list;
    }

    std::string page_text(const std::string& name, Json args)
    {
        corvane::testing::CallRecorder recorder;
        commands::dispatch_command({states_, events_, context_},
                                   recorder.call(name, std::move(args), {}, "main", commands::ReplyForm::Text));
        auto outcome = recorder.only();
        EXPECT_TRUE(outcome.ok) << outcome.value.dump();
        EXPECT_TRUE(outcome.text.has_value());
        return outcome.text ? outcome.text->text() : std::string();
    }
};

TEST_F(SessionListText, PageTextIsTheDumpOfTheReadSessions)
{
    exec(false, R"SQL(
        INSERT INTO sessions (id, student_id, student_name, date, method, behaviors, data, duration, observation_duration,
                              peer_enabled, prompt_each_interval, date_only, pauses, frequency_events, abc_tags, session_notes) VALUES
        ('a', 'st1', 'Ada', '2024-03-01', 'FREQUENCY', '[{"name":"Out of seat","id":"b1"}]', '{"b":[1,2],"a":null}', 600, 12.5,
            1, 0, NULL, '[ {"start":1} ]', '[]', '["x","y"]', 'Tab' || char(9) || 'and "quotes" é 😀'),
        ('b', 'st1', 'Ada', '2024-03-02', 'ABC', '[]', '{}', NULL, 30, 1, NULL, 1, 'not json', '{"not":"a list"}', NULL, NULL),
        ('c', 'st2', 'Bo', '2024-03-03', 'DURATION', ' [ ] ', '{"x":1.50,"y":1E5}', -1, NULL, 0, 1, 0, NULL, NULL, '[1,2]', char(1)),
        ('d', 'st2', 'Bo', '2024-03-04', 'MANUAL_SUMMARY', '[]', '123456789012345678901234', 9223372036854775807, -0.0,
            0, NULL, NULL, '"\u00e9"', NULL, NULL, NULL);
    )SQL");
    const Json all = tree_path("WHERE archived_at IS NULL");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(ok("list_sessions"), all);
    EXPECT_EQ(page_text("list_sessions", Json::object()), commands::dump_reply_json(all));
    const Json bo = tree_path("WHERE archived_at IS NULL AND student_id = 'st2'");
    ASSERT_EQ(bo.size(), 2u);
    EXPECT_EQ(page_text("list_sessions_for_student", {{"studentId", "st2"}}), commands::dump_reply_json(bo));
}

// The page's list of sessions goes to it in parts while later rows are still
// being read. Whatever the part size, the parts and the rest are the list,
// newest first, with sessions of the same date in the order they were
// stored; a row that does not fit still fails the call, parts sent or not.
TEST_F(SessionListText, AListInPartsIsTheWholeListInItsOrder)
{
    // 300 sessions on 7 dates, their notes of many lengths; every fifth archived.
    exec(false, R"SQL(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
        INSERT INTO sessions (id, student_id, student_name, date, method, session_notes, archived_at)
        SELECT printf('s%03d', (i * 37) % 300), 'st1', 'Ada', printf('2024-03-%02d', 1 + (i * 13) % 7), 'FREQUENCY',
               substr(replace(printf('%0400d', 0), '0', 'n,"'), 1, (i * 53) % 900),
               CASE WHEN i % 5 = 0 THEN '2024-04-01' END
        FROM n;
    )SQL");
    const std::string sql = "SELECT " + records::column_list<Session>() +
                            " FROM sessions WHERE archived_at IS NULL ORDER BY date DESC, rowid ASC";
    auto rows = records::read_rows<Session>(connection(false), sql);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    Json expected = Json::array();
    for (auto& session : *rows) expected.push_back(records::to_json(std::move(session)));
    ASSERT_EQ(expected.size(), 240u);

    auto call_in_parts = [&](std::size_t part_bytes, std::vector<std::string>& parts) {
        auto sink = std::make_shared<commands::ReplyParts>(
            [&](std::string part) { parts.push_back(std::move(part)); }, part_bytes);
        corvane::testing::CallRecorder recorder;
        commands::dispatch_command({states_, events_, context_}, recorder.call("list_sessions", Json::object(), {},
                                                                               "main", commands::ReplyForm::Text, sink));
        return recorder.only();
    };
    for (std::size_t part_bytes : {std::size_t{1}, std::size_t{5000}, std::size_t{40000}, std::size_t{1} << 20}) {
        std::vector<std::string> parts;
        auto outcome = call_in_parts(part_bytes, parts);
        ASSERT_TRUE(outcome.ok && outcome.text) << outcome.value.dump();
        Json joined = Json::array();
        for (const auto& part : parts)
            for (auto& session : Json::parse(part)) joined.push_back(std::move(session));
        for (auto& session : Json::parse(outcome.text->text())) joined.push_back(std::move(session));
        EXPECT_EQ(joined, expected) << part_bytes;
        if (part_bytes == 1) EXPECT_EQ(parts.size(), expected.size());
        if (part_bytes == (std::size_t{1} << 20)) EXPECT_TRUE(parts.empty());
    }
    // The list taken whole is the same list.
    EXPECT_EQ(Json::parse(page_text("list_sessions", Json::object())), expected);

    // The newest session's row does not fit: the list fails before any part
    // goes. The oldest's: after parts went, with the same failure.
    const std::string newest = expected.front()["id"], oldest = expected.back()["id"];
    for (const std::string& id : {newest, oldest}) {
        exec(false, "UPDATE sessions SET duration = 'seven' WHERE id = '" + id + "'");
        std::vector<std::string> parts;
        auto outcome = call_in_parts(1, parts);
        EXPECT_FALSE(outcome.ok) << id;
        EXPECT_EQ(outcome.value, refused("list_sessions")) << id;
        EXPECT_EQ(parts.size(), id == newest ? 0u : expected.size() - 1) << id;
        exec(false, "UPDATE sessions SET duration = NULL WHERE id = '" + id + "'");
    }
}

} // namespace
} // namespace corvane::sessions::testing
