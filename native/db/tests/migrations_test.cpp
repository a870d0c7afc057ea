// The migration runner over injected step tables: fresh databases, partial
// versions, newer data, a failing step, a process killed inside a step, and
// the sync settings a new database is made under.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/migrations.h"
#include "db/open_connection.h"
#include "db_test_support.h"

namespace corvane::db {
namespace {

using testing::text_of;

// Each fake step n creates table t<n> and adds a row to a shared log table
// (two statements, so a half-applied step would be visible).
std::expected<void, SqliteError> create_step_table(sqlite3* db, std::uint64_t version)
{
    // CREATE TABLE t<n> has no IF NOT EXISTS, so applying a step twice to one database fails
    // instead of passing unnoticed. step_log has it because whichever step runs first must create
    // the table.
    std::string sql = "CREATE TABLE IF NOT EXISTS step_log(version INTEGER);"
                      "CREATE TABLE t" + std::to_string(version) + "(x);"
                      "INSERT INTO step_log VALUES (" + std::to_string(version) + ");";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(error_from_connection(db, sqlite3_errcode(db)));
    return {};
}

// The step that misbehaves: which one, and how.
std::uint64_t g_bad_step = 0;
// Steps are plain function pointers and cannot capture anything, so a test tells them how to
// misbehave through these two globals. A fault fires only when both the step number and the kind
// match.
enum class Fault { None, Error, Kill } g_fault = Fault::None;

// The version is a template argument, so each N gives a separate function whose address fits in a
// MigrationStep.
template <std::uint64_t N>
std::expected<void, SqliteError> fake_step(sqlite3* db)
{
    // The tables are written before any fault fires, so a failing or killed step leaves real work
    // for the transaction to undo.
    if (auto created = create_step_table(db, N); !created) return created;
    if (N == g_bad_step && g_fault == Fault::Error)
        return std::unexpected(SqliteError{SQLITE_ERROR, SQLITE_ERROR, "injected failure in step " + std::to_string(N)});
    // SIGKILL cannot be caught: no destructor, rollback or SQLite close runs, and the step's
    // transaction is cut off where it stands.
    if (N == g_bad_step && g_fault == Fault::Kill) ::kill(::getpid(), SIGKILL);
    return {};
}

template <std::size_t... I>
std::vector<MigrationStep> make_steps(std::index_sequence<I...>)
{
    // The index sequence counts from 0 and versions from 1, so indexes 0 to 56 become steps 1 to
    // 57.
    return {MigrationStep{I + 1, "fake", &fake_step<I + 1>}...};
}

const std::vector<MigrationStep>& fake_steps()
{
    // Built once and kept for the whole process, so the spans that tests take over this vector
    // stay valid.
    static const auto steps = make_steps(std::make_index_sequence<kLatestMigration>{});
    return steps;
}

class MigrationRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive a test, so a fault left behind by one test would otherwise fire in
        // the next.
        g_bad_step = 0;
        g_fault = Fault::None;
        path_ = dir_ / "migrate.db";
    }
    Connection open() { return testing::open_test_database(path_, 9); }
    std::vector<std::int64_t> recorded_versions(Connection& conn)
    {
        std::vector<std::int64_t> versions;
        // If the statement cannot be prepared, for instance because schema_version is missing, the
        // list comes back empty, just as for an empty table.
        auto stmt = conn.prepare("SELECT version FROM schema_version ORDER BY version");
        while (stmt && *stmt->step()) versions.push_back(*stmt->column_int64(0));
        return versions;
    }
    static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to)
    {
        // Both ends are included, and an end below the start gives an empty list: range(1, 0) is
        // what the fault tests expect when step 1 fails.
        std::vector<std::int64_t> out;
        for (auto v = from; v <= to; ++v) out.push_back(v);
        return out;
    }
    bool table_exists(Connection& conn, const std::string& name)
    {
        return text_of(conn, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + name + "'") == "1";
    }
    testing::TempFolder dir_;
    std::filesystem::path path_;
};

TEST_F(MigrationRunner, FreshDatabaseGetsEveryStepOnce)
{
    auto conn = open();
    ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
    // The expected 57 is written out here while the step list follows kLatestMigration, so adding
    // a migration means updating these numbers too.
    EXPECT_EQ(recorded_versions(conn), range(1, 57));
    EXPECT_EQ(read_schema_version(conn), 57);
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM step_log"), "57");
    // The pattern wants a date, a space and then anything. A row whose applied_at is NULL or in
    // another form drops out and the count falls below 57.
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM schema_version WHERE applied_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] *'"),
              "57");
    // A second run is a no-op.
    ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM step_log"), "57");
}

TEST_F(MigrationRunner, DatabaseAtThirtyGetsOnlyTheLaterSteps)
{
    auto conn = open();
    // first(30) passes steps 1 to 30 of the same list, which leaves the database as an older
    // program with fewer migrations would.
    ASSERT_TRUE(run_migrations(conn, std::span(fake_steps()).first(30)).has_value());
    EXPECT_EQ(read_schema_version(conn), 30);
    ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
    // The first run's 30 log rows took rowids 1 to 30, so rowid > 30 selects what the second run
    // added: versions 31 to 57, which is 27 rows.
    EXPECT_EQ(text_of(conn, "SELECT min(version) || '-' || max(version) || '/' || count(*) FROM step_log WHERE rowid > 30"),
              "31-57/27");
}

TEST_F(MigrationRunner, NewerStoredVersionIsLeftAlone)
{
    auto conn = open();
    testing::exec_ok(conn, kCreateSchemaVersionTable);
    // 60 is above the newest known step, 57. The run must succeed, add no version row and execute
    // no step, which the missing step_log confirms.
    testing::exec_ok(conn, "INSERT INTO schema_version (version) VALUES (60)");
    ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
    EXPECT_EQ(recorded_versions(conn), std::vector<std::int64_t>{60});
    EXPECT_FALSE(table_exists(conn, "step_log"));
}

TEST_F(MigrationRunner, ReadSchemaVersionDoesNotCreateTheTable)
{
    auto conn = open();
    // A missing table and an empty one both read as version 0, and merely asking must not write to
    // the database.
    EXPECT_EQ(read_schema_version(conn), 0);
    EXPECT_FALSE(table_exists(conn, "schema_version"));
    testing::exec_ok(conn, kCreateSchemaVersionTable);
    EXPECT_EQ(read_schema_version(conn), 0);
}

// The parameter is the number k of the step that misbehaves. SetUp is inherited, so the fault
// globals start clean for each k.
class MigrationFault : public MigrationRunner, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(MigrationFault, ErrorInStepKKeepsStepsBeforeAndNothingOfK)
{
    const std::uint64_t k = GetParam();
    g_bad_step = k;
    g_fault = Fault::Error;
    {
        // The inner block ends this connection before the retry, so the second run works from what
        // the file holds and not from state kept in the first connection.
        auto conn = open();
        auto result = run_migrations(conn, fake_steps());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "injected failure in step " + std::to_string(k));
        // A transaction left open would also swallow whatever the caller runs next on this
        // connection, so the runner must have ended it before returning the error.
        EXPECT_FALSE(conn.in_transaction());
        EXPECT_EQ(recorded_versions(conn), range(1, static_cast<std::int64_t>(k) - 1));
        // Step k had already created its table when it reported the error, so the table's absence
        // shows that the rollback took place.
        EXPECT_FALSE(table_exists(conn, "t" + std::to_string(k)));
        // With k = 1 the log table was itself created in the step that was rolled back, so there
        // is nothing to query.
        if (k > 1) EXPECT_EQ(text_of(conn, "SELECT max(version) FROM step_log"), std::to_string(k - 1));
    }
    g_fault = Fault::None;
    auto conn = open();
    ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
    EXPECT_EQ(recorded_versions(conn), range(1, 57));
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM step_log"), "57");
}

TEST_P(MigrationFault, ProcessKilledInsideStepKLeavesNoPartialStep)
{
    const std::uint64_t k = GetParam();
    // The child gets its own copy of the globals, so setting the fault there leaves the parent's
    // steps working for the recovery run below.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_bad_step = k;
        g_fault = Fault::Kill;
        auto conn = open_connection(path_, OpenMode::ReadWriteCreate, RawKey{testing::key_filled_with(9)});
        // _exit skips destructors and exit handlers, so the child cannot tear down the fixture it
        // shares with the parent. The codes 2 and 3 tell a failed open from a run that was not
        // killed, and appear in the message below.
        if (!conn) ::_exit(2);
        (void)run_migrations(*conn, fake_steps());
        ::_exit(3); // never reached: step k kills the process
    }
    int status = 0;
    // The parent waits before reopening, so the child is gone and its file locks are released.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    auto conn = open();
    EXPECT_EQ(recorded_versions(conn), range(1, static_cast<std::int64_t>(k) - 1));
    EXPECT_FALSE(table_exists(conn, "t" + std::to_string(k)));
    EXPECT_EQ(read_schema_version(conn), static_cast<std::int64_t>(k) - 1);
    ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
    EXPECT_EQ(recorded_versions(conn), range(1, 57));
    // Equal counts mean that no step was logged twice across the killed run and the one that
    // finished the work.
    EXPECT_EQ(text_of(conn, "SELECT count(DISTINCT version) || '/' || count(*) FROM step_log"), "57/57");
}

// The first and last steps are the boundaries, 28 is the step after which the runner truncates the
// log, and 45 lies between.
INSTANTIATE_TEST_SUITE_P(AtStep, MigrationFault, ::testing::Values(1u, 28u, 45u, 57u));

std::int64_t file_size_or_zero(const std::filesystem::path& path)
{
    // The error_code overload does not throw, so a log file that is missing counts as size 0, like
    // one that was truncated.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

TEST_F(MigrationRunner, RunThroughStepTwentyEightTruncatesTheWal)
{
    // += appends to the name without a separator, giving migrate.db-wal, where / would add a path
    // component.
    auto wal = path_;
    wal += "-wal";
    {
        // The connection stays open across all three runs, because SQLite normally checkpoints and
        // deletes the log when the last connection closes.
        auto conn = open();
        ASSERT_TRUE(run_migrations(conn, std::span(fake_steps()).first(27)).has_value());
        EXPECT_GT(file_size_or_zero(wal), 0);
        // Steps 1 to 27 are already recorded, so this run applies step 28 alone and the truncation
        // can be tied to it.
        ASSERT_TRUE(run_migrations(conn, std::span(fake_steps()).first(28)).has_value());
        EXPECT_EQ(file_size_or_zero(wal), 0) << "the run that applied step 28 did not truncate the WAL";
        // A run that starts above 28 does not checkpoint.
        ASSERT_TRUE(run_migrations(conn, fake_steps()).has_value());
        EXPECT_GT(file_size_or_zero(wal), 0);
    }
}

std::int64_t pragma_value(sqlite3* db, const char* pragma)
{
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + pragma).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    // Finalizing is needed on both paths. After a failed prepare the pointer is null, which SQLite
    // accepts as a no-op.
    sqlite3_finalize(stmt);
    return value;
}

// Each step of this table records the sync settings its commit runs under.
template <std::uint64_t N>
std::expected<void, SqliteError> settings_step(sqlite3* db)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS sync_log(version INTEGER, synchronous INTEGER, autocheckpoint INTEGER);"
                      "INSERT INTO sync_log VALUES (" + std::to_string(N) + ", " +
                      std::to_string(pragma_value(db, "synchronous")) + ", " +
                      std::to_string(pragma_value(db, "wal_autocheckpoint")) + ");";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(error_from_connection(db, sqlite3_errcode(db)));
    if (N == g_bad_step && g_fault == Fault::Error)
        return std::unexpected(SqliteError{SQLITE_ERROR, SQLITE_ERROR, "injected failure in step " + std::to_string(N)});
    return {};
}

template <std::size_t... I>
std::vector<MigrationStep> make_settings_steps(std::index_sequence<I...>)
{
    return {MigrationStep{I + 1, "records its sync settings", &settings_step<I + 1>}...};
}

const std::vector<MigrationStep>& settings_steps()
{
    static const auto steps = make_settings_steps(std::make_index_sequence<kLatestMigration>{});
    return steps;
}

// What a run's steps saw, as "first-last:synchronous/autocheckpoint" groups
// of consecutive steps that saw the same settings.
std::string sync_settings_by_step(Connection& conn)
{
    // Within one pair of settings, version minus row number is constant over consecutive versions.
    // Versions 31 to 57 numbered 1 to 27 all give 30 and form one group, and a gap would start
    // another. Rows up to the last marker (version 0) are skipped; without a marker the bound is 0
    // and all rows count.
    return text_of(conn, "SELECT group_concat(part, ' ') FROM ("
                         "  SELECT min(version) || '-' || max(version) || ':' || synchronous || '/' || autocheckpoint AS part"
                         "  FROM (SELECT *, version - row_number() OVER (PARTITION BY synchronous, autocheckpoint ORDER BY version) AS grp"
                         "        FROM sync_log WHERE rowid > (SELECT coalesce(max(rowid), 0) FROM sync_log WHERE version = 0))"
                         "  GROUP BY synchronous, autocheckpoint, grp ORDER BY min(version))");
}

// A new, empty database makes its schema without syncing each step's commit
// and without copying the log into the file; the last step and everything
// after it run under the connection's own settings again, also after a failed
// step. Databases that hold anything keep every step's sync.
TEST_F(MigrationRunner, OnlyANewEmptyDatabaseIsMadeWithoutPerStepSyncs)
{
    struct Case {
        const char* name;
        const char* before;       // run on the connection first
        std::size_t first_steps;  // steps applied by an earlier run (0: none)
        std::uint64_t failing;    // step that fails in the run under test (0: none)
        const char* seen;         // what the run's steps saw
        const char* after;        // the connection's settings afterwards
    };
    // Pairs read synchronous/autocheckpoint: 0/0 is no syncing and no automatic checkpoint, 2/1000
    // is full syncing with a checkpoint at 1000 pages. The second case sets 1/500 first, which
    // shows that the connection's previous values return, not fixed defaults.
    const Case cases[] = {
        {"new database", "", 0, 0, "1-56:0/0 57-57:2/1000", "2/1000"},
        {"new database, own settings", "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 500;", 0, 0,
         "1-56:0/0 57-57:1/500", "1/500"},
        // Step 45's own record goes with its rollback.
        {"new database, step 45 fails", "", 0, 45, "1-44:0/0", "2/1000"},
        {"database at version 30", "", 30, 0, "31-57:2/1000", "2/1000"},
        {"no version yet but a table with a row",
         "CREATE TABLE kept(x); INSERT INTO kept VALUES ('a record');", 0, 0, "1-57:2/1000", "2/1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a database that does not exist yet. The side files go too, so that no
        // log from the previous case lies beside the new file.
        std::filesystem::remove(path_);
        std::filesystem::remove(std::filesystem::path(path_.string() + "-wal"));
        std::filesystem::remove(std::filesystem::path(path_.string() + "-shm"));
        auto conn = open();
        testing::exec_ok(conn, c.before);
        if (c.first_steps) {
            ASSERT_TRUE(run_migrations(conn, std::span(settings_steps()).first(c.first_steps)).has_value());
            // A marker row: only what the run under test records counts.
            testing::exec_ok(conn, "INSERT INTO sync_log VALUES (0, NULL, NULL)");
        }
        g_bad_step = c.failing;
        g_fault = c.failing ? Fault::Error : Fault::None;
        auto result = run_migrations(conn, settings_steps());
        EXPECT_EQ(result.has_value(), c.failing == 0) << (result ? "" : result.error().message);
        g_fault = Fault::None;
        if (c.failing) EXPECT_EQ(recorded_versions(conn), range(1, static_cast<std::int64_t>(c.failing) - 1));
        EXPECT_EQ(sync_settings_by_step(conn), c.seen);
        // Both settings belong to the connection and are not stored in the file, so they must be
        // read on the connection that ran the migrations.
        EXPECT_EQ(std::to_string(pragma_value(conn.handle(), "synchronous")) + "/" +
                      std::to_string(pragma_value(conn.handle(), "wal_autocheckpoint")),
                  c.after);
    }
}

} // namespace
} // namespace corvane::db
