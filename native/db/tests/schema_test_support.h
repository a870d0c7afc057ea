#pragma once
// Shared pieces of the schema, snapshot and data-loss tests: a fresh data
// folder with HOME, XDG_* and TMPDIR pointed into it, a real keyed SQLCipher
// file, and a way to bring a file to an exact migration version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/migration_steps.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/tests/db_test_support.h"

namespace corvane::db::testing {

namespace fs = std::filesystem;

// A temporary folder that also serves as HOME, XDG data/state home and TMPDIR
// for the lifetime of the object, so nothing touches the user's own folders.
class TempHome {
public:
    TempHome()
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        const auto& root = folder_.path();
        for (const char* sub : {"data", "state", "tmp"}) fs::create_directories(root / sub);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        data_ = root / "data" / "com.corvane.app";
        fs::create_directories(data_);
    }
    ~TempHome()
    {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    const fs::path& root() const { return folder_.path(); }
    const fs::path& data() const { return data_; }
    fs::path tmp() const { return folder_.path() / "tmp"; }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    TempFolder folder_;
    fs::path data_;
};

inline constexpr std::uint8_t kTestKeyByte = 0x77;

// A connection opened the way the application opens the live database, with
// a raw test key, plus small probes for assertions.
class TestDb {
public:
    explicit TestDb(const fs::path& path, std::uint8_t key_byte = kTestKeyByte)
        : conn_(open_test_database(path, key_byte))
    {
    }
    explicit TestDb(Connection conn) : conn_(std::move(conn)) {}

    Connection& conn() { return conn_; }
    operator Connection&() { return conn_; }
    sqlite3* handle() const { return conn_.handle(); }
    void close() { conn_.close(); }

    void exec(const std::string& sql) { exec_ok(conn_, sql); }
    std::int64_t integer(const std::string& sql)
    {
        auto r = query_int64(conn_, sql);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
        return r.value_or(-999);
    }
    std::string text(const std::string& sql) { return text_of(conn_, sql); }
    // The first column of every row, NULL as "<null>".
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        auto stmt = conn_.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << sql;
        if (!stmt) return out;
        while (stmt->step().value_or(false)) {
            const auto* text = sqlite3_column_text(stmt->handle(), 0);
            out.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        return out;
    }

private:
    Connection conn_;
};

// Brings the file to exactly `target` through the real runner, so a fixture
// at version k looks like a database that an older build left behind.
inline void migrate_to(Connection& conn, std::uint64_t target)
{
    auto steps = migration_steps().first(static_cast<std::size_t>(target));
    auto done = run_migrations(conn, steps);
    ASSERT_TRUE(done.has_value()) << done.error().message;
}

// Runs one test of this binary in a child process with one extra environment
// variable, waits until `busy` says the child is in the middle of its work,
// lets it go on for `then`, and kills it with SIGKILL: a crash at an
// arbitrary point of whatever the child test does.
template <typename Busy>
void run_child_test_and_kill(const std::string& test_name, const std::string& env_name, const std::string& env_value,
                             Busy busy, std::chrono::milliseconds then)
{
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test_name;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
    env_texts.push_back(env_name + "=" + env_value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, exe.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    for (int waited = 0; !busy() && waited < 60000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(then);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
}

inline std::vector<std::string> table_columns(TestDb& db, const std::string& table)
{
    return db.column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

} // namespace corvane::db::testing
