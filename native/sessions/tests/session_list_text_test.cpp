// list_sessions writes its reply straight to JSON text from the columns; the
// page must get exactly the dump of the sessions the tree path reads.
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

} // namespace
} // namespace corvane::sessions::testing
