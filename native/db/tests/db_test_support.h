#pragma once
// Shared fixtures of the database tests: a fresh temporary folder that also
// serves as HOME and XDG data/state folders, and small SQL probes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "base/key_material.h"
#include "db/migration_steps.h"
#include "db/open_connection.h"

namespace corvane::db::testing {

class TempFolder {
public:
    TempFolder()
    {
        std::filesystem::path base = std::getenv("CORVANE_TEST_TMP") ? std::getenv("CORVANE_TEST_TMP")
                                                                     : std::filesystem::temp_directory_path().string();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "corvane-db-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points HOME and the XDG folders at a fresh temporary folder for the test.
class IsolatedHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    }
    TempFolder home_;
};

inline DatabaseKey key_filled_with(std::uint8_t byte)
{
    DatabaseKey key;
    key.bytes().fill(byte);
    return key;
}

// A file keyed with the raw key of 32 equal bytes, opened in the ordinary
// read-write mode.
inline Connection open_test_database(const std::filesystem::path& path, std::uint8_t key_byte)
{
    auto conn = open_connection(path, OpenMode::ReadWriteCreate, RawKey{key_filled_with(key_byte)});
    EXPECT_TRUE(conn.has_value()) << fmt_db_open_error(conn.error());
    return conn ? std::move(*conn) : Connection{};
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string text_of(Connection& conn, const std::string& sql)
{
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return {};
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << sql << ": " << (row ? "" : row.error().message);
    if (!row || !*row || stmt->column_is_null(0)) return {};
    const unsigned char* text = sqlite3_column_text(stmt->handle(), 0);
    return text ? reinterpret_cast<const char*>(text) : "";
}

inline void exec_ok(Connection& conn, const std::string& sql)
{
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
}

// The passphrase of the backups the tests write.
inline const std::string kPassphrase = "correct horse battery";

// The names in a folder.
inline std::set<std::string> names_in(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The alert a migration that lost a student leaves: what the start-up and the
// snapshot commands read back.
inline constexpr const char* kFullAlert =
    R"({"fromVersion":14,"toVersion":57,"appLatestMigration":57,"studentsBefore":3,"studentsAfter":2,)"
    R"("sessionsBefore":9,"sessionsAfter":9,"affectedTable":"students","affectedInvariant":"MissingIdentity","atUnix":1700000000})";

// The migration steps with one step's body replaced (none when version is 0).
inline std::vector<MigrationStep> steps_with(std::uint64_t version, decltype(MigrationStep::apply) apply)
{
    std::vector<MigrationStep> steps(migration_steps().begin(), migration_steps().end());
    if (version > 0) steps[version - 1].apply = apply;
    return steps;
}

} // namespace corvane::db::testing
