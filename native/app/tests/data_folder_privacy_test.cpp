// The data folder and everything in it are the owner's alone: a first start
// creates them so, what is written while the application runs (databases with
// their side files, snapshots, state files, locks) stays so, and a folder left
// open by an earlier build is tightened at the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/data_setup.h"
#include "db/db_state.h"
#include "db/snapshot_files.h"
#include "db/snapshot_state.h"
#include "db/snapshot_writer.h"
#include "db/tests/open_state_support.h"
#include "platform/tests/keychain_double.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path)
{
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Every folder not 0700 and every other entry not 0600 at or below `root`,
// as "path mode" lines; links are not looked through.
std::vector<std::string> loose_entries(const fs::path& root)
{
    std::vector<std::string> loose;
    auto check = [&](const fs::path& path) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want) loose.push_back(fmt::format("{} {:o}", path.string(), st.st_mode & 07777));
    };
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
    return loose;
}

std::size_t file_count(const fs::path& root)
{
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// The usual desktop umask for the test's duration, whatever the runner's is.
class UsualUmask {
public:
    UsualUmask() : saved_(::umask(022)) {}
    ~UsualUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

class DataFolderPrivacy : public ::testing::Test {
protected:
    DataSetupOptions options()
    {
        DataSetupOptions o;
        o.data_dir = data_;
        o.keychain = std::make_shared<platform::testing::MemoryKeychain>(keys_, "database-key");
        o.lock_tries = 2;
        o.lock_interval = std::chrono::milliseconds(10);
        return o;
    }
    // One start of the application against the folder, with a few writes.
    void start_and_write(db::testing::CommandHarness& harness)
    {
        ASSERT_EQ(set_up_data(harness.states, harness.context, options()), kMainWindow);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(harness.call("set_setting", {{"key", fmt::format("prefs:{}", i)}, {"value", i}}).ok);
            ASSERT_TRUE(harness.call("set_setting", {{"key", "prefs:demo"}, {"value", i}, {"isDemo", true}}).ok);
        }
    }

    UsualUmask umask_;
    db::testing::TempHome home_;
    fs::path data_ = home_.root() / "data" / "fresh" / "com.corvane.app";
    platform::testing::MemoryKeychainStore keys_;
};

TEST_F(DataFolderPrivacy, AFirstStartAndEverythingWrittenLaterAreTheOwnersAlone)
{
    db::testing::CommandHarness harness;
    start_and_write(harness);
    EXPECT_TRUE(fs::exists(fs::path(data_.string() + "/corvane.db-wal")));

    auto snapshots = db::ensure_snapshots_dir(data_);
    ASSERT_TRUE(snapshots.has_value()) << snapshots.error();
    auto written = db::write_snapshot(data_ / "corvane.db", *snapshots, db::SnapshotKind::manual());
    ASSERT_TRUE(written.durable()) << written.failure_text();
    ASSERT_TRUE(db::save_snapshot_state(data_, db::SnapshotState{}).has_value());

    EXPECT_EQ(loose_entries(data_), std::vector<std::string>{});
    // Databases, their side files, the lock, the marker, a snapshot, the state.
    EXPECT_GE(file_count(data_), 8u);
    // The folders above the data folder that the start made are private too.
    EXPECT_EQ(mode_of(data_.parent_path()), 0700u);
}

TEST_F(DataFolderPrivacy, AFolderLeftOpenByAnEarlierBuildIsTightenedAtTheNextStart)
{
    {
        db::testing::CommandHarness first;
        start_and_write(first);
    }
    // What an earlier build left: everything readable by all, some of it
    // writable too, a web-view folder, and a link to a file of the user's.
    fs::create_directories(data_ / "webview" / "storage");
    db::testing::write_file(data_ / "webview" / "storage" / "local.sqlite", "x");
    fs::create_directories(data_ / "snapshots");
    db::testing::write_file(data_ / "snapshots" / "corvane-manual-20240101T000000Z.db", "x");
    db::testing::write_file(data_ / "snapshot-state.json", "{}");
    const fs::path outside = home_.root() / "letter.txt";
    db::testing::write_file(outside, "mine");
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, data_ / "letter-link.txt");
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
        if (entry.is_symlink()) continue;
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod((data_ / "webview" / "storage" / "local.sqlite").c_str(), 0666);
    ::chmod((data_ / "snapshot-state.json").c_str(), 0);
    ::chmod(data_.c_str(), 0755);
    ASSERT_GE(loose_entries(data_).size(), 10u);

    db::testing::CommandHarness second;
    start_and_write(second);
    EXPECT_EQ(loose_entries(data_), std::vector<std::string>{});
    // A link is neither changed nor followed.
    EXPECT_TRUE(fs::is_symlink(data_ / "letter-link.txt"));
    EXPECT_EQ(mode_of(outside), 0644u);
    // The data was opened as before.
    EXPECT_EQ(second.call("get_setting", {{"key", "prefs:2"}}).value, 2);
}

} // namespace
} // namespace corvane::app
