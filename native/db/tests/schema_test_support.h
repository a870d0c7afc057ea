#pragma once
// Shared pieces of the schema, snapshot and data-loss tests: a fresh data
// folder with XDG_* and HOME pointed into it, a real keyed SQLCipher file, and
// a way to bring a file to an exact migration version.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/migration_steps.h"
#include "db/sql_statement.h"

namespace corvane::db::testing {

namespace fs = std::filesystem;

// A temporary folder that also serves as HOME and XDG data/state home for the
// duration of a test, so nothing touches the user's own folders.
class TempHome {
public:
    TempHome()
    {
        const char* base = std::getenv("CORVANE_TEST_TMP");
        fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(parent);
        std::string pattern = (parent / "corvane-schema-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "state");
        fs::create_directories(root_ / "tmp");
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        data_ = root_ / "data" / "com.corvane.app";
        fs::create_directories(data_);
    }
    ~TempHome()
    {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    const fs::path& data() const { return data_; }
    fs::path tmp() const { return root_ / "tmp"; }

private:
    fs::path root_;
    fs::path data_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline const std::string& test_raw_key_literal()
{
    static const std::string key = "x'" + std::string(64, '7') + "'";
    return key;
}

// A connection keyed like the application keys its files: raw key through
// sqlite3_key_v2, foreign keys on, WAL journal.
class TestDb {
public:
    explicit TestDb(const fs::path& path, const std::string& key = test_raw_key_literal())
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_key_v2(db_, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
        exec("SELECT count(*) FROM sqlite_master; PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
    }
    ~TestDb() { close(); }
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    void close()
    {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    sqlite3* get() const { return db_; }
    operator sqlite3*() const { return db_; }

    void exec(const std::string& sql)
    {
        auto r = exec_batch(db_, sql);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
    }
    std::int64_t integer(const std::string& sql)
    {
        auto r = query_int64(db_, sql);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
        return r.value_or(-999);
    }
    std::string text(const std::string& sql)
    {
        auto r = query_text(db_, sql);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
        return r.value_or("<error>");
    }
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        auto stmt = Statement::prepare(db_, sql);
        EXPECT_TRUE(stmt.has_value()) << sql;
        if (!stmt) return out;
        while (stmt->step().value_or(false)) out.push_back(stmt->column_text(0).value_or("<null>"));
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Applies the steps above the stored version up to `target`, each in its own
// transaction with its version record: the way the runner applies them, so a
// fixture at version k looks exactly like a database that stopped there.
inline void migrate_to(sqlite3* db, std::uint64_t target)
{
    ASSERT_TRUE(exec_batch(db, "CREATE TABLE IF NOT EXISTS schema_version (\n"
                               "            version INTEGER PRIMARY KEY,\n"
                               "            applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
                               "        );"));
    auto current = query_int64(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    ASSERT_TRUE(current.has_value());
    for (const auto& step : migration_steps()) {
        if (step.version <= static_cast<std::uint64_t>(*current) || step.version > target) continue;
        ASSERT_TRUE(exec_batch(db, "BEGIN DEFERRED"));
        auto applied = step.apply(db);
        ASSERT_TRUE(applied.has_value()) << "step " << step.version << ": " << applied.error().message;
        ASSERT_TRUE(exec_batch(db, "INSERT INTO schema_version (version) VALUES (" + std::to_string(step.version) + ")"));
        ASSERT_TRUE(exec_batch(db, "COMMIT"));
    }
}

inline std::vector<std::string> table_columns(TestDb& db, const std::string& table)
{
    return db.column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

} // namespace corvane::db::testing
