// The evidence that a migration lost no record is a copy of every protected
// table held in memory: as large as the backup's records. A backup of the
// current version needs no migration, so preparing its candidate must not
// take that copy (a 100 MB backup would otherwise hold 100 MB more memory);
// a backup of an older version must still take it. SQLite's own memory
// accounting shows which happened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include <fmt/format.h>

#include "db/durable_file.h"
#include "db/restore_candidate.h"
#include "db/restore_preview.h"
#include "db/tests/open_state_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecordBytes = 16 * 1024 * 1024;

class RestoreCandidateMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        state_ = std::move(state);
        // Sessions of about 4 KiB each, then everything in the main file.
        testing::run_on_live(*state_, fmt::format("INSERT INTO students (id, name) VALUES ('s1', 'Ann');"
                                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                                  "INSERT INTO sessions (id, student_id, student_name, date, method, session_notes) "
                                                  "SELECT 'x' || i, 's1', 'Ann', '2024-01-01', 'FREQUENCY', hex(randomblob(2000)) "
                                                  "FROM n;"
                                                  "PRAGMA wal_checkpoint(TRUNCATE);",
                                                  kRecordBytes / 4000));
    }

    // A backup of the live database under this computer's key; `downgrade`
    // turns it into one of the version before.
    fs::path backup(const std::string& name, const std::string& downgrade)
    {
        fs::path source = home_.root() / name;
        fs::copy_file(state_->live_path(), source);
        if (!downgrade.empty()) {
            auto conn = open_connection(source, OpenMode::ReadWriteExisting);
            EXPECT_TRUE(conn.has_value());
            if (conn) testing::exec_ok(*conn, downgrade);
        }
        return source;
    }

    // The most memory SQLite held above what it held before the preparation.
    std::int64_t preparation_peak(const fs::path& source)
    {
        auto staged = stage_restore_source(source, state_->live_path());
        EXPECT_TRUE(staged.has_value()) << (staged ? "" : staged.error());
        if (!staged) return -1;
        const fs::path candidate = restore_candidate_path(state_->live_path());
        StagingFileGuard guard(candidate);
        const std::int64_t before = sqlite3_memory_used();
        sqlite3_memory_highwater(1);
        auto prepared = prepare_restore_candidate(*staged, candidate, std::nullopt);
        const std::int64_t peak = sqlite3_memory_highwater(0) - before;
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error());
        return peak;
    }

    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::unique_ptr<DbState> state_;
};

TEST_F(RestoreCandidateMemory, OnlyABackupThatMigratesIsCopiedIntoMemory)
{
    struct Case {
        const char* name;
        std::string downgrade;
        bool copied;
    };
    const Case cases[] = {
        {"current.db", "", false},
        {"older.db",
         "DELETE FROM schema_version WHERE version = 57;"
         "ALTER TABLE indirect_abc_sessions DROP COLUMN form_snapshot;"
         "ALTER TABLE indirect_abc_sessions DROP COLUMN round_status;",
         true},
    };
    for (const auto& c : cases) {
        std::int64_t peak = preparation_peak(backup(c.name, c.downgrade));
        if (c.copied) {
            EXPECT_GT(peak, kRecordBytes) << c.name << ": the migration ran without its evidence";
        } else {
            EXPECT_LT(peak, kRecordBytes / 2) << c.name << ": the records were copied into memory";
        }
    }
}

} // namespace
} // namespace corvane::db
