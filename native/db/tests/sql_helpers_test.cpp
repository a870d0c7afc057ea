// The shared statement builders: upsert by id and counting rows of a table
// that may not exist.
#include <gtest/gtest.h>

#include "db/open_connection.h"
#include "db/sql_helpers.h"
#include "db_test_support.h"

namespace corvane::db {
namespace {

using testing::text_of;

TEST(SqlHelpers, UpsertStatementText)
{
    const ColumnValue columns[] = {{"id", std::string("s1")}, {"name", std::string("Ada")}, {"school", nullptr}};
    // The id column is the conflict target, so it appears in the insert list but not in the SET
    // list. Placeholders follow array position: school is third and gets ?3, even though its value
    // is null.
    EXPECT_EQ(upsert_statement("students", columns),
              "INSERT INTO students (id, name, school) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET name = "
              "excluded.name, school = excluded.school");
}

class SqlHelpersOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn_ = testing::open_test_database(dir_ / "helpers.db", 4);
        testing::exec_ok(conn_, "CREATE TABLE students(id TEXT PRIMARY KEY, name TEXT NOT NULL, school TEXT)");
    }
    // Declared before conn_, so it is destroyed after it: the connection goes away while the
    // folder object still exists. Swapping the two would reverse that.
    testing::TempFolder dir_;
    Connection conn_;
};

TEST_F(SqlHelpersOnDisk, UpsertInsertsThenReplacesEveryNonIdColumn)
{
    const ColumnValue first[] = {{"id", std::string("s1")}, {"name", std::string("Ada")}, {"school", std::string("North")}};
    ASSERT_EQ(upsert_row(conn_, "students", first).value_or(-1), 1);
    // Values are bound: a quote in a value is data, not SQL.
    const ColumnValue second[] = {{"id", std::string("s1")}, {"name", std::string("O'Brien'); DROP TABLE students; --")},
                                  {"school", nullptr}};
    // The id s1 already exists, so this takes the conflict branch; an updated row still counts as
    // 1, the same result as the insert.
    ASSERT_EQ(upsert_row(conn_, "students", second).value_or(-1), 1);
    EXPECT_EQ(text_of(conn_, "SELECT count(*) FROM students"), "1");
    // Joining NULL with || would make the whole result NULL, so ifnull turns the cleared school
    // into visible text.
    EXPECT_EQ(text_of(conn_, "SELECT name || '|' || ifnull(school, 'NULL') FROM students WHERE id = 's1'"),
              "O'Brien'); DROP TABLE students; --|NULL");
}

TEST_F(SqlHelpersOnDisk, CountRowsOfMissingTableIsZero)
{
    // SetUp never creates rooms. The -1 fallback keeps an error distinct from a genuine count of
    // 0.
    EXPECT_EQ(count_table_rows(conn_, "rooms").value_or(-1), 0);
    testing::exec_ok(conn_, "INSERT INTO students VALUES ('a', 'A', NULL), ('b', 'B', NULL)");
    EXPECT_EQ(count_table_rows(conn_, "students").value_or(-1), 2);
}

} // namespace
} // namespace corvane::db
