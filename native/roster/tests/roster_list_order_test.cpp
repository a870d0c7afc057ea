// The roster list is read in the table's order and put in name order in
// memory. Whatever the names, the page must get byte for byte what SQLite's
// own `ORDER BY name COLLATE NOCASE` gives for the active, the archived and the
// whole list, equal names included, whole or in parts, and a row that does not
// fit must fail the list as that sorted read fails it.
#include <memory>
#include <string>
#include <vector>

#include "commands/json_writer.h"
#include "roster/body_helpers.h"
#include "roster/roster_records.h"
#include "roster/tests/roster_fixture.h"

namespace corvane::roster::testing {
namespace {

struct ListKind {
    const char* label;
    Json args;
    const char* where;
};

const ListKind kLists[] = {
    {"active", Json::object(), " WHERE archived_at IS NULL"},
    {"archived only", {{"archivedOnly", true}}, " WHERE archived_at IS NOT NULL"},
    {"archived only, all asked too", {{"archivedOnly", true}, {"includeArchived", true}}, " WHERE archived_at IS NOT NULL"},
    {"all", {{"includeArchived", true}}, ""},
};

class StudentListOrder : public RosterDatabases {
protected:
    // What SQLite's sorted read gives, each row read as a Student.
    Result<Json> sorted_by_sqlite(const ListKind& list)
    {
        const std::string sql = "SELECT " + records::column_list<Student>() + " FROM students" + list.where +
                                " ORDER BY name COLLATE NOCASE";
        return json_array(records::read_rows<Student>(connection(false), sql));
    }

    // The page's call; with `part_bytes`, in parts of about that size, put
    // back together as one array's text.
    commands::CallOutcome page_call(const Json& args, std::size_t part_bytes = 0, std::size_t* part_count = nullptr)
    {
        std::vector<std::string> parts;
        std::shared_ptr<commands::ReplyParts> sink;
        if (part_bytes)
            sink = std::make_shared<commands::ReplyParts>([&](std::string part) { parts.push_back(std::move(part)); },
                                                          part_bytes);
        corvane::testing::CallRecorder recorder;
        commands::dispatch_command({states_, events_, context_},
                                   recorder.call("list_students", args, {}, "main", commands::ReplyForm::Text, sink));
        auto outcome = recorder.only();
        if (part_count) *part_count = parts.size();
        if (!outcome.ok || !outcome.text || parts.empty()) return outcome;
        parts.push_back(outcome.text->text());
        std::string joined = "[";
        for (const auto& part : parts) {
            const std::string inner = part.substr(1, part.size() - 2);
            if (inner.empty()) continue;
            if (joined.size() > 1) joined += ',';
            joined += inner;
        }
        joined += ']';
        outcome.value = Json(joined); // the joined text, compared as text below
        outcome.text.reset();
        return outcome;
    }
    static std::string text_of(const commands::CallOutcome& outcome)
    {
        return outcome.text ? outcome.text->text() : outcome.value.get<std::string>();
    }

    // Every list, whole and in parts, is the sorted read's text.
    void expect_sqlite_order(std::size_t expected_rows)
    {
        std::vector<std::size_t> sizes;
        for (const auto& list : kLists) {
            auto expected = sorted_by_sqlite(list);
            ASSERT_TRUE(expected.has_value()) << list.label << ": " << expected.error().message;
            sizes.push_back(expected->size());
            const std::string text = commands::dump_reply_json(*expected);
            auto whole = page_call(list.args);
            ASSERT_TRUE(whole.ok) << list.label << ": " << whole.value.dump();
            EXPECT_EQ(text_of(whole), text) << list.label;
            for (std::size_t part_bytes : {std::size_t{1}, std::size_t{700}}) {
                std::size_t parts = 0;
                auto in_parts = page_call(list.args, part_bytes, &parts);
                ASSERT_TRUE(in_parts.ok) << list.label << ": " << in_parts.value.dump();
                EXPECT_EQ(text_of(in_parts), text) << list.label << " in parts of " << part_bytes;
                if (part_bytes == 1 && !expected->empty()) EXPECT_EQ(parts, expected->size()) << list.label;
            }
        }
        // Both filters hold rows, and together every row.
        ASSERT_EQ(sizes.size(), 4u);
        EXPECT_GT(sizes[0], 0u);
        EXPECT_GT(sizes[1], 0u);
        EXPECT_EQ(sizes[0] + sizes[1], expected_rows);
        EXPECT_EQ(sizes[3], expected_rows);
    }
};

TEST_F(StudentListOrder, EveryListIsInSqlitesCaseFoldedOrder)
{
    // Rows go in with ids that run against their table order, archive times
    // that run against it too, and names that NOCASE orders in its own way:
    // only A-Z fold (to small letters, so '[', '_' and '`' come before "Zed"),
    // É, é, ß and Ø do not fold and sort by their bytes after ASCII, equal
    // names keep the order they were read in, a prefix comes first, and a
    // zero byte inside a name ends the comparison of bytes.
    const char* names[] = {
        "'Sam Lee'", "'ann'", "'Zed'", "'Émile'", "'Ann'", "'_x'", "'sam lee'", "'ß'", "''", "'ANN'", "'Al'",
        "'émile'", "'Alana'", "'Ø'", "'[b'", "'SAM LEE'", "'Emile'", "'ss'", "'alan'", "'ø'", "'`c'", "'SS'",
        "'Sam Lee'", "'Al '", "'emile'", "'ALAN'", "''", "'Øyvind'", "'al'", "'Oyvind'", "'øyvind'", "'aNn'",
        "CAST(x'61006263' AS TEXT)", "CAST(x'61006162' AS TEXT)", "CAST(x'610062' AS TEXT)", "'a'", "'Sam Lee'",
        "'Émile'",
    };
    const std::size_t count = std::size(names);
    std::string insert = "INSERT INTO students (id, name, archived_at) VALUES ";
    for (std::size_t i = 0; i < count; ++i) {
        // Every third row archived, the later ones earlier.
        const std::string archived = i % 3 == 1 ? "'2026-0" + std::to_string(9 - i / 6) + "-01'" : "NULL";
        insert += (i ? ", " : "") + std::string("('s") + std::to_string(900 - i) + "', " + names[i] + ", " + archived + ")";
    }
    exec(false, insert);
    expect_sqlite_order(count);
}

TEST_F(StudentListOrder, ManyEqualNamesKeepSqlitesOrder)
{
    // A caseload with few distinct names, full rows, and archive times that
    // repeat: ties in every list, long enough for several parts.
    exec(false, R"SQL(
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)
        INSERT INTO students (id, name, school, notes, group_order, archived_at, fba_write_up)
        SELECT printf('id-%05d', (i * 7919) % 3000),
               CASE i % 6 WHEN 0 THEN 'Kim' WHEN 1 THEN 'kim' WHEN 2 THEN 'KIM' WHEN 3 THEN 'Kimberly'
                          WHEN 4 THEN 'kim ' ELSE 'Kimé' END,
               'North Elementary', 'Prefers morning check-ins.', i,
               CASE WHEN i % 4 = 0 THEN '2026-0' || (1 + i % 3) || '-01' END,
               CASE WHEN i % 5 = 0 THEN '{"entryCount":' || i || '}' END
        FROM n;
    )SQL");
    expect_sqlite_order(3000);
}

// Two rows that do not fit: the list fails with the fault of the one that
// comes first in name order, though it is read last, exactly as the sorted
// read fails. A name that is not text at all leaves the order to SQLite.
TEST_F(StudentListOrder, RowThatDoesNotFitFailsAsTheSortedReadDoes)
{
    const char* faults[] = {
        "UPDATE students SET group_order = 'seven' WHERE id = 's1'; "
        "UPDATE students SET notes = CAST(x'c3' AS TEXT) WHERE id = 's3'",
        "UPDATE students SET notes = CAST(x'c3' AS TEXT) WHERE id = 's1'; "
        "UPDATE students SET group_order = 'seven' WHERE id = 's3'",
        "UPDATE students SET name = x'41' WHERE id = 's2'",
        "UPDATE students SET name = x'41' WHERE id = 's2'; UPDATE students SET group_order = 1.5 WHERE id = 's3'",
    };
    for (const char* fault : faults) {
        exec(false, "DELETE FROM students; INSERT INTO students (id, name) VALUES ('s1', 'Zoe'), ('s2', 'Bo'), "
                    "('s3', 'adam');");
        exec(false, fault);
        auto expected = sorted_by_sqlite(kLists[0]);
        ASSERT_FALSE(expected.has_value()) << fault;
        const Json reply = reply_of(expected.error(), ErrorForm::CommandError);
        for (std::size_t part_bytes : {std::size_t{0}, std::size_t{1}}) {
            auto page = page_call(Json::object(), part_bytes);
            EXPECT_FALSE(page.ok) << fault;
            EXPECT_EQ(page.value, reply) << fault;
        }
        EXPECT_EQ(refused("list_students"), reply) << fault;
    }
}

} // namespace
} // namespace corvane::roster::testing
