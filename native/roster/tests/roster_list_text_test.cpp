// list_students writes its reply straight to JSON text from the columns. The
// page must get exactly the dump of the records the tree path reads, and a
// row that does not fit must fail the list the same way.
#include "app/all_commands.h"
#include "roster/tests/roster_fixture.h"

#include "commands/json_writer.h"
#include "roster/body_helpers.h"
#include "roster/roster_records.h"

namespace corvane::roster::testing {
namespace {

class StudentListText : public RosterDatabases {
protected:
    // The tree path: every row read as a Student, each turned into its object.
    Result<Json> tree_path(bool include_archived)
    {
        const std::string sql = "SELECT " + records::column_list<Student>() + " FROM students" +
                                (include_archived ? "" : " WHERE archived_at IS NULL") + " ORDER BY name COLLATE NOCASE";
        return json_array(records::read_rows<Student>(connection(false), sql));
    }

    commands::CallOutcome page_call(Json args)
    {
        corvane::testing::CallRecorder recorder;
        commands::dispatch_command({states_, events_, context_},
                                   recorder.call("list_students", std::move(args), {}, "main", commands::ReplyForm::Text));
        return recorder.only();
    }
};

TEST_F(StudentListText, PageTextIsTheDumpOfTheReadRecords)
{
    exec(false, R"SQL(
        INSERT INTO students (id, name, school, teacher, grade, notes, pronouns, group_order, archived_at, fba_write_up, compare_write_up) VALUES
        ('s01', 'Ada', 'North', NULL, '4', 'plain', 'she/her', 0, NULL, '{"a":[1,2],"b":{"c":null}}', NULL),
        ('s02', 'Émile 学生 😀', 'Quote " and \ back', char(9, 10, 1, 127), '', NULL, NULL, 9223372036854775807, NULL,
            '{"b":1, "a":2}', ' [ 0.1 , 1.50 , 1E5 , -0.0 , 5e-324 ] '),
        ('s03', 'bo', NULL, NULL, NULL, NULL, NULL, -9223372036854775808, NULL, '123456789012345678901234', '"\u00e9\/\ud83d\ude00"'),
        ('s04', 'Cy', NULL, NULL, NULL, NULL, NULL, NULL, '2026-01-01', 'plain prose, not JSON', 'null'),
        ('s05', 'Dee', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '-0', char(239, 187, 191) || '{"z":{"y":[{"x":[[]]}]}}'),
        ('s06', 'eve', NULL, NULL, NULL, NULL, NULL, 18, NULL, '{"a":1,"a":2}', '"\u0000\u0001\b\t"');
    )SQL");
    for (bool include_archived : {false, true}) {
        auto tree = tree_path(include_archived);
        ASSERT_TRUE(tree.has_value()) << tree.error().message;
        ASSERT_EQ(tree->size(), include_archived ? 6u : 5u);
        const Json args = {{"includeArchived", include_archived}};
        EXPECT_EQ(ok("list_students", args), *tree);
        auto page = page_call(args);
        ASSERT_TRUE(page.ok) << page.value.dump();
        ASSERT_TRUE(page.text.has_value());
        EXPECT_EQ(page.text->text(), commands::dump_reply_json(*tree));
    }
}

// A row that does not fit fails the whole list with the first fault in the
// record's field order, exactly as reading the records does.
TEST_F(StudentListText, RowThatDoesNotFitFailsLikeTheTreePath)
{
    const char* faults[] = {
        "UPDATE students SET group_order = 'seven' WHERE id = 's2'",
        "UPDATE students SET group_order = 1.5, school = x'41' WHERE id = 's2'",
        "UPDATE students SET created_at = 5, teacher = CAST(x'ff' AS TEXT) WHERE id = 's2'",
        "UPDATE students SET notes = CAST(x'c3' AS TEXT) WHERE id = 's1'",
    };
    for (const char* fault : faults) {
        exec(false, "DELETE FROM students; INSERT INTO students (id, name) VALUES ('s1', 'Ada'), ('s2', 'Bo');");
        exec(false, fault);
        auto tree = tree_path(false);
        ASSERT_FALSE(tree.has_value()) << fault;
        const Json expected = reply_of(tree.error(), ErrorForm::CommandError);
        EXPECT_EQ(refused("list_students"), expected) << fault;
        auto page = page_call(Json::object());
        EXPECT_FALSE(page.ok) << fault;
        EXPECT_FALSE(page.text.has_value());
        EXPECT_EQ(page.value, expected) << fault;
    }
}

} // namespace
} // namespace corvane::roster::testing
