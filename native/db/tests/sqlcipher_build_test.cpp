// The SQLCipher we link is the pinned 4.5.5 build with OpenSSL, and a file
// keyed with a raw key does not open under another key.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <string>

namespace {

// Gives the first column of the first row; no row and a NULL value both come back as an empty
// string. The checks here are EXPECT because gtest's ASSERT macros need a function returning void.
// After a failed prepare stmt stays null, and finalizing null does nothing.
std::string query_text(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The column text belongs to the statement, so it has to be copied into out before this call.
    sqlite3_finalize(stmt);
    return out;
}

// Raw keys travel as the x'…' blob literal form through sqlite3_key_v2.
std::string raw_key(char fill) { return "x'" + std::string(64, fill) + "'"; }

sqlite3* open_keyed(const std::filesystem::path& path, const std::string& key)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    // Setting a key reads no page, so this succeeds even with the wrong key; a mismatch shows up
    // at the first read. The caller closes the handle.
    EXPECT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
    return db;
}

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-sqlcipher-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, hence the writable local string.
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(SqlcipherBuild, ReportsPinnedCipherVersionWithOpenSsl)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::string key = raw_key('a');
    ASSERT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
    // Searching backwards from position 0 makes this a prefix test: text after 4.5.5 is accepted,
    // while 14.5.5 would give npos.
    EXPECT_EQ(query_text(db, "PRAGMA cipher_version").rfind("4.5.5", 0), 0u);
    EXPECT_EQ(query_text(db, "PRAGMA cipher_provider"), "openssl");
    EXPECT_EQ(query_text(db, "PRAGMA compile_options").empty(), false);
    sqlite3_close(db);
}

TEST(SqlcipherBuild, RawKeyedFileRefusesAnotherKey)
{
    TempDir dir;
    auto file = dir.path / "keyed.db";
    {
        sqlite3* db = open_keyed(file, raw_key('1'));
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (42);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    {
        sqlite3* db = open_keyed(file, raw_key('2'));
        // Reading the schema table forces the first page to be decrypted, which is where the other
        // key fails.
        EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_NOTADB);
        sqlite3_close(db);
    }
    {
        // Opening again with the first key shows that the refusal came from the key and that the
        // failed attempt left the row intact.
        sqlite3* db = open_keyed(file, raw_key('1'));
        EXPECT_EQ(query_text(db, "SELECT x FROM t"), "42");
        sqlite3_close(db);
    }
}

TEST(SqlcipherBuild, HasFullTextSearchRtreeDbstatAndJson)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const char* sql : {"CREATE VIRTUAL TABLE f3 USING fts3(a)", "CREATE VIRTUAL TABLE f4 USING fts4(a)",
                            "CREATE VIRTUAL TABLE f5 USING fts5(a)", "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)",
                            "SELECT count(*) FROM dbstat", "SELECT json_extract('{\"a\":1}', '$.a')"}) {
        // EXPECT lets the loop carry on, so one run names every feature the build lacks.
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    }
    EXPECT_EQ(query_text(db, "PRAGMA temp_store"), "0"); // default; the build forces memory via SQLITE_TEMP_STORE=2
    sqlite3_close(db);
}
