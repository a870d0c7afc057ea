// Opening and keying database files: the four modes, the open errors with
// their texts, whether a failed open leaves a file behind, and that key
// material never appears in any SQL text the library sees.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "db/open_connection.h"
#include "db_test_support.h"

namespace corvane::db {
namespace {

using testing::key_filled_with;
using testing::TempFolder;
using testing::text_of;

// ASSERT needs a function returning void and leaves only this helper, so after a failure here the
// calling test still runs on.
void make_keyed_database(const std::filesystem::path& path, const KeySource& key)
{
    auto conn = open_connection(path, OpenMode::ReadWriteCreate, key);
    ASSERT_TRUE(conn.has_value()) << fmt_db_open_error(conn.error());
    // The row 42 is what later tests read back to show that a key really decrypts the file.
    testing::exec_ok(*conn, "CREATE TABLE t(x); INSERT INTO t VALUES (42);");
}

// One failing open: how to set up the folder, what to pass, and the error, text and file state to
// expect. Paths and keys come from functions because the temporary folder exists only once the
// test runs.
struct OpenCase {
    // Also becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Prepares the folder; returns the path to open.
    std::function<std::filesystem::path(const TempFolder&)> prepare;
    OpenMode mode;
    std::function<KeySource()> key;
    DbOpenErrorKind expected_kind;
    // Takes the path because the text for an existing file contains it.
    std::function<std::string(const std::filesystem::path&)> expected_text;
    // Whether a file must be at the path after the failed open, be it one from the preparation or
    // one the open itself made.
    bool file_remains;
};

std::filesystem::path existing_db(const TempFolder& dir)
{
    // The file is keyed with bytes of 0x11. Cases that want a wrong key use 0x22, and the
    // CreateNew case passes the right one, so its refusal comes from the file being there.
    auto path = dir / "existing.db";
    make_keyed_database(path, RawKey{key_filled_with(0x11)});
    return path;
}

// An empty KeySource ends in NoKey here because no key is cached. The expected text for the NUL
// case is just a prefix, since the position that follows depends on the length of the temporary
// folder's path.
const OpenCase kOpenCases[] = {
    {"WrongKeyIsUnlockAndKeepsFile", existing_db, OpenMode::ReadWriteCreate, [] { return KeySource(RawKey{key_filled_with(0x22)}); },
     DbOpenErrorKind::Unlock, [](auto&) { return std::string("Failed to unlock database: file is not a database"); }, true},
    {"WrongKeyReadOnly", existing_db, OpenMode::ReadOnly, [] { return KeySource(RawKey{key_filled_with(0x22)}); },
     DbOpenErrorKind::Unlock, [](auto&) { return std::string("Failed to unlock database: file is not a database"); }, true},
    {"WrongPassphraseOnRawKeyedFile", existing_db, OpenMode::ReadWriteExisting,
     [] { return KeySource(Passphrase{SecretText("not the key")}); }, DbOpenErrorKind::Unlock,
     [](auto&) { return std::string("Failed to unlock database: file is not a database"); }, true},
    {"MissingFileWithoutKeyLeavesNothing", [](const TempFolder& dir) { return dir / "sub" / "missing.db"; },
     OpenMode::ReadWriteCreate, [] { return KeySource{}; }, DbOpenErrorKind::NoKey,
     [](auto&) { return std::string("No database key is available"); }, false},
    {"CreateNewOnExistingFile", existing_db, OpenMode::CreateNew, [] { return KeySource(RawKey{key_filled_with(0x11)}); },
     DbOpenErrorKind::AlreadyExists, [](const std::filesystem::path& p) { return p.string() + " already exists"; }, true},
    {"CreateNewWithoutKeyRemovesTheFileItMade", [](const TempFolder& dir) { return dir / "fresh.db"; },
     OpenMode::CreateNew, [] { return KeySource{}; }, DbOpenErrorKind::NoKey,
     [](auto&) { return std::string("No database key is available"); }, false},
    {"NulInPathRefusedBeforeTouchingDisk",
     [](const TempFolder& dir) { return std::filesystem::path((dir / "a").string() + std::string(1, '\0') + "/b.db"); },
     OpenMode::ReadWriteCreate, [] { return KeySource(RawKey{key_filled_with(0x11)}); }, DbOpenErrorKind::Sqlite,
     [](auto&) { return std::string("nul byte found in provided data at position: ") ; }, false},
    {"ReadOnlyMissingFile", [](const TempFolder& dir) { return dir / "missing.db"; }, OpenMode::ReadOnly,
     [] { return KeySource(RawKey{key_filled_with(0x11)}); }, DbOpenErrorKind::Sqlite,
     [](auto&) { return std::string("unable to open database file"); }, false},
    {"ReadWriteExistingMissingFile", [](const TempFolder& dir) { return dir / "missing.db"; }, OpenMode::ReadWriteExisting,
     [] { return KeySource(RawKey{key_filled_with(0x11)}); }, DbOpenErrorKind::Sqlite,
     [](auto&) { return std::string("unable to open database file"); }, false},
};

class OpenConnectionErrors : public ::testing::TestWithParam<OpenCase> {
protected:
    // The cached key is shared by the whole process. One left over from another test would be used
    // in the cases that expect NoKey.
    void SetUp() override { clear_cached_database_key(); }
};

TEST_P(OpenConnectionErrors, FailsWithItsVariantAndText)
{
    const OpenCase& c = GetParam();
    TempFolder dir;
    auto path = c.prepare(dir);
    bool existed = std::filesystem::exists(path);
    // The complete contents are kept, so a failed open that changes a single byte of an existing
    // file is noticed.
    std::string before = existed ? testing::read_file(path) : std::string();

    auto conn = open_connection(path, c.mode, c.key());
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind, c.expected_kind);
    std::string text = fmt_db_open_error(conn.error());
    // The NUL case compares the start of the text and the other cases compare all of it.
    if (c.expected_kind == DbOpenErrorKind::Sqlite && c.expected_text(path).starts_with("nul byte"))
        EXPECT_TRUE(text.starts_with(c.expected_text(path))) << text;
    else
        EXPECT_EQ(text, c.expected_text(path));

    // The NUL check must come first: the system call would stop at the NUL and look at the path
    // cut short, answering for a different name.
    bool remains = !path.native().contains('\0') && std::filesystem::exists(path);
    EXPECT_EQ(remains, c.file_remains);
    if (existed) EXPECT_EQ(testing::read_file(path), before) << "a failed open changed the file";
    // Nothing else appears in the folder either (no side files, no folders
    // made from a truncated path).
    std::vector<std::string> names;
    // A lone "sub" is accepted because the open may create the parent folder before it finds that
    // there is no key. A folder "a", made from the path cut at its NUL, would fail the check.
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    if (!existed) EXPECT_TRUE(names.empty() || (names.size() == 1 && names[0] == "sub")) << names.size();
}

// GoogleTest finds this through the argument's namespace and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Modes, OpenConnectionErrors, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenConnection, ReadWriteCreateTurnsOnForeignKeysAndWal)
{
    TempFolder dir;
    // Neither "deep" nor "er" exists, so this open also has to create the missing parent folders.
    auto conn = open_connection(dir / "deep" / "er" / "live.db", OpenMode::ReadWriteCreate, RawKey{key_filled_with(1)});
    ASSERT_TRUE(conn.has_value()) << fmt_db_open_error(conn.error());
    EXPECT_EQ(text_of(*conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
    // SQLCipher 4 defaults are pinned for the process.
    EXPECT_EQ(text_of(*conn, "PRAGMA kdf_iter"), "256000");
}

TEST(OpenConnection, OtherModesConfigureNothing)
{
    TempFolder dir;
    auto path = dir / "plain-mode.db";
    {
        // The inner block ends this connection before the file is opened again in the other modes.
        auto created = open_connection(path, OpenMode::CreateNew, RawKey{key_filled_with(1)});
        ASSERT_TRUE(created.has_value()) << fmt_db_open_error(created.error());
        EXPECT_EQ(text_of(*created, "PRAGMA foreign_keys"), "0");
        // WAL mode is stored in the file and would carry over to later opens, so a mode that
        // configures nothing must leave the default rollback journal.
        EXPECT_EQ(text_of(*created, "PRAGMA journal_mode"), "delete");
        testing::exec_ok(*created, "CREATE TABLE t(x)");
    }
    auto existing = open_connection(path, OpenMode::ReadWriteExisting, RawKey{key_filled_with(1)});
    ASSERT_TRUE(existing.has_value());
    EXPECT_EQ(text_of(*existing, "PRAGMA foreign_keys"), "0");
    auto read_only = open_connection(path, OpenMode::ReadOnly, RawKey{key_filled_with(1)});
    ASSERT_TRUE(read_only.has_value());
    // Table t exists by now, so the insert fails because of the read-only mode and not because of
    // a missing table.
    EXPECT_FALSE(read_only->execute_batch("INSERT INTO t VALUES (1)").has_value());
}

TEST(OpenConnection, CachedKeyOpensWhatTheSameRawKeyCreated)
{
    TempFolder dir;
    auto path = dir / "cached.db";
    make_keyed_database(path, RawKey{key_filled_with(0x5a)});
    // With no key argument, open_connection falls back to this key. It has to hold the same bytes
    // the file was created with.
    set_cached_database_key(key_filled_with(0x5a));
    auto conn = open_connection(path, OpenMode::ReadWriteCreate);
    // Cleared before the assertion, because a failing ASSERT leaves the test at once and would
    // leave the key behind for later tests.
    clear_cached_database_key();
    ASSERT_TRUE(conn.has_value()) << fmt_db_open_error(conn.error());
    EXPECT_EQ(text_of(*conn, "SELECT x FROM t"), "42");
}

TEST(OpenConnection, PassphraseWithQuotesAndBackslashesWorks)
{
    TempFolder dir;
    auto path = dir / "backup.db";
    const std::string passphrase = "it's a 'quoted' pass\\phrase; DROP TABLE t; --";
    make_keyed_database(path, Passphrase{SecretText(passphrase)});

    auto again = open_connection(path, OpenMode::ReadOnly, Passphrase{SecretText(passphrase)});
    ASSERT_TRUE(again.has_value()) << fmt_db_open_error(again.error());
    EXPECT_EQ(text_of(*again, "SELECT x FROM t"), "42");

    // Only the exact text opens it: a passphrase is not mistaken for its
    // SQL-escaped spelling.
    std::string doubled = "it''s a ''quoted'' pass\\phrase; DROP TABLE t; --";
    auto wrong = open_connection(path, OpenMode::ReadOnly, Passphrase{SecretText(doubled)});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, DbOpenErrorKind::Unlock);
}

TEST(OpenConnection, DescribeDbOpenErrorNamesThePathOnlyForSqliteFailures)
{
    // The errors are built by hand, so the texts are checked without provoking the real failures.
    DbOpenError sqlite_error;
    sqlite_error.kind = DbOpenErrorKind::Sqlite;
    sqlite_error.sqlite = SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file"};
    EXPECT_EQ(describe_db_open_error(sqlite_error, "/data/corvane.db"),
              "Failed to open database at /data/corvane.db: unable to open database file");

    // Copying the previous error and changing its kind shows that the kind selects the wording.
    // The same path is passed again but must not appear in the unlock text.
    DbOpenError unlock = sqlite_error;
    unlock.kind = DbOpenErrorKind::Unlock;
    unlock.sqlite = SqliteError{SQLITE_NOTADB, SQLITE_NOTADB, "file is not a database"};
    EXPECT_EQ(describe_db_open_error(unlock, "/data/corvane.db"), "Failed to unlock database: file is not a database");

    DbOpenError configure = unlock;
    // The SQLite message stays as copied, so only the prefix differs from the unlock text.
    configure.kind = DbOpenErrorKind::Configure;
    EXPECT_EQ(fmt_db_open_error(configure), "Failed to configure database: file is not a database");

    DbOpenError directory;
    directory.kind = DbOpenErrorKind::CreateDirectory;
    // This kind takes its detail from io_message. The SQLite part stays at its default and must
    // not show up.
    directory.io_message = "Permission denied (os error 13)";
    EXPECT_EQ(describe_db_open_error(directory, "/x"), "Failed to create database directory: Permission denied (os error 13)");
}

TEST(OpenConnection, UncreatableFolderIsCreateDirectory)
{
    TempFolder dir;
    // A plain file where a folder is needed stops the creation for any user, whereas a folder
    // without write permission would not stop root.
    testing::write_file(dir / "file", "not a folder");
    auto conn = open_connection(dir / "file" / "sub" / "live.db", OpenMode::ReadWriteCreate, RawKey{key_filled_with(1)});
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind, DbOpenErrorKind::CreateDirectory);
    // The rest of the text comes from the operating system, so just the prefix is compared.
    EXPECT_TRUE(fmt_db_open_error(conn.error()).starts_with("Failed to create database directory: ")) << fmt_db_open_error(conn.error());
}

// Every SQL text that any connection prepares, collected through a trace
// hook installed on every new connection.
std::mutex g_traced_mutex;
// Guarded by the mutex above, because SQLite calls the hook on whichever thread runs the
// statement.
std::vector<std::string> g_traced;

// For SQLITE_TRACE_STMT the third argument is the prepared statement. sqlite3_sql returns its text
// as written, without bound values, and the copy is needed because that text lives no longer than
// the statement.
int collect_sql(unsigned, void*, void* stmt, void*)
{
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) {
        std::lock_guard lock(g_traced_mutex);
        g_traced.emplace_back(sql);
    }
    return 0;
}

// Has the shape of an SQLite extension entry point. A result other than SQLITE_OK would make the
// open of the new connection fail.
int install_trace(sqlite3* db, const char**, const void*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, collect_sql, nullptr);
    return SQLITE_OK;
}

// A copy left by a crash: the records still sit in the write-ahead log. A
// start with the wrong key must leave the file as it was (a checkpoint on
// close would copy the log into it), and the right key still reads it all.
TEST(OpenConnection, AWrongKeyLeavesAFileWithAPendingLogUntouched)
{
    clear_cached_database_key();
    TempFolder live;
    TempFolder crashed;
    const auto path = live / "corvane.db";
    auto conn = open_connection(path, OpenMode::ReadWriteCreate, RawKey{key_filled_with(0x11)});
    ASSERT_TRUE(conn.has_value()) << fmt_db_open_error(conn.error());
    // With automatic checkpoints off, the rows stay in the log. They have to be copied before the
    // close, which would move them into the main file.
    testing::exec_ok(*conn, "PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
    // The image a crash leaves: the file and its log, copied while the writer is still open.
    for (const char* name : {"corvane.db", "corvane.db-wal"})
        std::filesystem::copy_file(live / name, crashed / name);
    // The original is closed only after the copy, so the crashed image keeps its pending log
    // whatever this close does to the live files.
    conn->close();

    const auto image = crashed / "corvane.db";
    const std::string before = testing::read_file(image);
    const auto log_size = std::filesystem::file_size(crashed / "corvane.db-wal");
    // Without a log in the copied image there would be nothing for the wrong key to disturb, and
    // the checks below would prove nothing.
    ASSERT_GT(log_size, 0u);

    auto wrong = open_connection(image, OpenMode::ReadWriteExisting, RawKey{key_filled_with(0x22)});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(testing::read_file(image), before) << "the wrong key rewrote the file";
    // An unchanged main file is not enough: the log holds the records, so it must not be shortened
    // or dropped either.
    EXPECT_EQ(std::filesystem::file_size(crashed / "corvane.db-wal"), log_size);

    auto right = open_connection(image, OpenMode::ReadWriteExisting, RawKey{key_filled_with(0x11)});
    ASSERT_TRUE(right.has_value()) << fmt_db_open_error(right.error());
    // The three rows were in the log when the copy was made, so reading them back shows that the
    // failed attempt left it usable.
    EXPECT_EQ(testing::text_of(*right, "SELECT count(*) FROM t"), "3");
}

TEST(OpenConnection, KeysNeverAppearInSqlText)
{
    TempFolder dir;
    // Registered for the whole process and run on each connection opened from here on, which
    // covers statements executed while the open is still in progress. The cast is what the SQLite
    // interface asks for.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_trace));
    // A repeated byte gives a pattern that is easy to search for: 0xab in lower-case hex spells
    // "abab..." at any offset.
    DatabaseKey key = key_filled_with(0xab);
    make_keyed_database(dir / "raw.db", RawKey{key});
    make_keyed_database(dir / "pass.db", Passphrase{SecretText("correct horse battery staple")});
    set_cached_database_key(key);
    // Opens through the cached key, so raw key, passphrase and cached key all pass under the
    // trace.
    auto cached = open_connection(dir / "raw.db", OpenMode::ReadWriteCreate);
    clear_cached_database_key();
    // Removed before the first ASSERT in this test body, so an early return cannot leave the hook
    // on connections of later tests.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(install_trace));
    ASSERT_TRUE(cached.has_value());

    std::lock_guard lock(g_traced_mutex);
    // An empty list would let the loop pass without checking anything, for example if the hook had
    // not been installed.
    ASSERT_FALSE(g_traced.empty());
    for (const auto& sql : g_traced) {
        // Four key bytes in hex are enough to catch a full key or a larger fragment of it.
        EXPECT_EQ(sql.find("abababab"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("correct horse"), std::string::npos) << sql;
        // Looks for the statement itself as well as the key, so keying through SQL is caught even
        // if the value is spelled in a form the searches above miss.
        EXPECT_EQ(sql.find("PRAGMA key"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("rekey"), std::string::npos) << sql;
    }
}

} // namespace
} // namespace corvane::db
