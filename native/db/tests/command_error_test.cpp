// How failures of the database layer become CommandError replies.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "db/command_error.h"
#include "db/open_connection.h"
#include "db_test_support.h"

namespace corvane::db {
namespace {

// Feeds failures to the db_error_from functions and checks the code and text that come out.
// Hand-built SqliteError values go through a table first. The fixture tests then make a real
// database fail, assert that the result holds no value, and only after that read result.error()
// and map it. The last tests pin the JSON form and the mapping of access failures.
struct CodeCase {
    int extended_code;
    CommandErrorCode expected;
};

TEST(CommandErrorMapping, PrimaryResultCodesMapByTable)
{
    const CodeCase cases[] = {
        {SQLITE_BUSY, CommandErrorCode::Locked},
        {SQLITE_BUSY_SNAPSHOT, CommandErrorCode::Locked},
        {SQLITE_LOCKED, CommandErrorCode::Locked},
        {SQLITE_CONSTRAINT_UNIQUE, CommandErrorCode::ConstraintViolation},
        {SQLITE_CONSTRAINT_FOREIGNKEY, CommandErrorCode::ConstraintViolation},
        {SQLITE_CONSTRAINT_NOTNULL, CommandErrorCode::ConstraintViolation},
        {SQLITE_READONLY, CommandErrorCode::Corruption},
        {SQLITE_IOERR_FSYNC, CommandErrorCode::Corruption},
        {SQLITE_CORRUPT, CommandErrorCode::Corruption},
        {SQLITE_FULL, CommandErrorCode::Corruption},
        {SQLITE_NOTADB, CommandErrorCode::Corruption},
        {SQLITE_ERROR, CommandErrorCode::Other},
        {SQLITE_MISUSE, CommandErrorCode::Other},
        {SQLITE_CANTOPEN, CommandErrorCode::Other},
        {SQLITE_MISMATCH, CommandErrorCode::Other},
    };
    for (const auto& c : cases) {
        // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
        // 517 & 0xff gives 5, SQLITE_BUSY.
        auto error = db_error_from_sqlite(SqliteError{c.extended_code & 0xff, c.extended_code, "text"});
        EXPECT_EQ(error.code, c.expected) << c.extended_code;
        EXPECT_EQ(error.message, "text");
    }
    // No message from SQLite: the standard description of the code.
    EXPECT_EQ(db_error_from_sqlite(SqliteError{SQLITE_FULL, SQLITE_FULL, ""}).message, "database or disk is full");
}

class CommandErrorFromRealFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn_ = testing::open_test_database(dir_ / "errors.db", 3);
        // The row serves two tests: its id is the one a second insert clashes with, and its n is
        // text that cannot be read as a number.
        testing::exec_ok(conn_, "CREATE TABLE sessions(id TEXT PRIMARY KEY, n TEXT); INSERT INTO sessions VALUES ('a', 'seven');");
    }
    // Declared before conn_, so it is destroyed after it: the connection goes first, then the
    // folder holding its file.
    testing::TempFolder dir_;
    Connection conn_;
};

TEST_F(CommandErrorFromRealFailures, UniqueClashIsConstraintViolationWithSqliteMessage)
{
    // Leaving out n is allowed and stores NULL, so the id is the only clash. SQLite reports a
    // repeated primary key with its own extended code, which the table above does not list, though
    // the text still says UNIQUE.
    auto result = execute(conn_, "INSERT INTO sessions (id) VALUES ('a')");
    ASSERT_FALSE(result.has_value());
    auto error = db_error_from_sqlite(result.error());
    EXPECT_EQ(error.code, CommandErrorCode::ConstraintViolation);
    EXPECT_EQ(error.message, "UNIQUE constraint failed: sessions.id");
}

TEST_F(CommandErrorFromRealFailures, BusyDatabaseIsLocked)
{
    Connection other = testing::open_test_database(dir_ / "errors.db", 3);
    // IMMEDIATE takes the write lock at once, and the open transaction holds it until the ROLLBACK
    // below, so the insert on conn_ cannot get through.
    testing::exec_ok(other, "BEGIN IMMEDIATE; INSERT INTO sessions VALUES ('b', 'x');");
    sqlite3_busy_timeout(conn_.handle(), 20); // past the wait
    auto result = execute(conn_, "INSERT INTO sessions VALUES ('c', 'y')");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(db_error_from_sqlite(result.error()).code, CommandErrorCode::Locked);
    testing::exec_ok(other, "ROLLBACK");
}

TEST_F(CommandErrorFromRealFailures, TextReadAsIntegerIsSerializationError)
{
    // The SQL itself is valid; the failure comes from reading 'seven' as an integer.
    auto result = query_int64(conn_, "SELECT n FROM sessions");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(db_error_from_sqlite(result.error()).code, CommandErrorCode::SerializationError);
}

TEST_F(CommandErrorFromRealFailures, NoRowsIsOtherNotNotFound)
{
    // No id matches, so the query yields no row at all, not a zero or a NULL.
    auto result = query_int64(conn_, "SELECT 1 FROM sessions WHERE id = 'none'");
    ASSERT_FALSE(result.has_value());
    auto error = db_error_from_sqlite(result.error());
    EXPECT_EQ(error.code, CommandErrorCode::Other);
    EXPECT_EQ(error.message, "Query returned no rows");
}

TEST_F(CommandErrorFromRealFailures, SyntaxErrorAndParameterCountAreOther)
{
    auto syntax = execute(conn_, "SELEC 1");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(db_error_from_sqlite(syntax.error()).code, CommandErrorCode::Other);
    SqlValue one = std::int64_t{1};
    // The statement has no placeholder but gets one value. The span only points at the local
    // variable, which must outlive the call.
    auto count = execute(conn_, "DELETE FROM sessions", std::span(&one, 1));
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(db_error_from_sqlite(count.error()).code, CommandErrorCode::Other);
}

TEST(CommandErrorJson, SerializesCodeThenMessage)
{
    auto json = serialize_command_error(CommandError{CommandErrorCode::Locked, "database is locked"});
    // The whole string is compared, so key order and the lack of spaces count too.
    EXPECT_EQ(json.dump(), R"({"code":"Locked","message":"database is locked"})");
    EXPECT_EQ(db_error_from_json("parse error").code, CommandErrorCode::SerializationError);
}

TEST(CommandErrorJson, AccessFailuresUseSixMinusTag)
{
    EXPECT_EQ(db_error_from_access({DbAccessError::Kind::Unavailable, "gone"}),
              (CommandError{CommandErrorCode::Unavailable, "gone"}));
    // The same constant stands on both sides, so this checks that the text passes through
    // unchanged, not how it is worded.
    EXPECT_EQ(db_error_from_access({DbAccessError::Kind::Poisoned, kPoisonedLockText}),
              (CommandError{CommandErrorCode::LockPoisoned, kPoisonedLockText}));
}

} // namespace
} // namespace corvane::db
