// Durable publishing: a crash at any moment leaves the old or the new file,
// never a torn one, and an unpublished staging file never outlives its writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "db/durable_file.h"
#include "db/snapshot_files.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

using testing::names_in;

// Syncing a directory makes a new name in it durable, so the call needs a parent it can open; the
// file itself need not exist.
TEST(SyncParentDirectory, FailsWithoutAParentAndForAMissingFolder)
{
    TempHome home;
    struct Case {
        fs::path path;
        // Compared as the whole message, so the system's own error text is part of what is
        // expected.
        std::string expected_prefix; // empty: success
    };
    // The root and a bare name count as having no parent. In the third case the folder 'gone' was
    // never created. The last succeeds although file.json does not exist, because only its folder
    // is synced.
    const Case cases[] = {
        {"/", "Cannot sync the published name: it has no parent directory"},
        {"bare-name.json", "Cannot sync the published name: it has no parent directory"},
        {home.data() / "gone" / "file.json", "Cannot open the parent directory to sync it: No such file or directory"},
        {home.data() / "file.json", ""},
    };
    for (const auto& c : cases) {
        auto synced = sync_parent_directory(c.path);
        if (c.expected_prefix.empty()) {
            EXPECT_TRUE(synced.has_value()) << c.path;
        } else {
            ASSERT_FALSE(synced.has_value()) << c.path;
            EXPECT_EQ(synced.error(), c.expected_prefix);
        }
    }
}

TEST(StagingNames, SameFinalNameNeverRepeats)
{
    auto first = staging_file_name("snapshot-state.json");
    auto second = staging_file_name("snapshot-state.json");
    EXPECT_NE(first, second);
    std::string prefix = "snapshot-state.json." + std::to_string(getpid()) + ".";
    EXPECT_EQ(first.rfind(prefix, 0), 0u);
    EXPECT_TRUE(first.ends_with(".tmp"));
    EXPECT_FALSE(first.ends_with(".db"));
}

TEST(StagingFileGuard, RemovesAnUnpublishedFileWithItsSideFilesOnly)
{
    TempHome home;
    for (bool publish : {false, true}) {
        auto staged = home.data() / staging_file_name("daily-20240101T120000Z.db");
        // The main file and the three side files SQLite may put next to it, which the guard has to
        // treat as one set.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::ofstream(path_with_suffix(staged, suffix)) << "x";
        std::ofstream(home.data() / "unrelated.db") << "keep";
        {
            // The inner scope ends the guard's life before the checks: its destructor removes the
            // set unless disarm was called, as after a successful publish.
            StagingFileGuard guard(staged);
            if (publish) guard.disarm();
        }
        EXPECT_EQ(fs::exists(staged), publish);
        EXPECT_EQ(fs::exists(path_with_suffix(staged, "-wal")), publish);
        EXPECT_EQ(fs::exists(path_with_suffix(staged, "-journal")), publish);
        EXPECT_TRUE(fs::exists(home.data() / "unrelated.db"));
        // The disarmed round leaves its files behind, so they are removed by hand.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path_with_suffix(staged, suffix));
    }
}

// Side files can be left over when the main file has already gone, so its absence must not stop
// the removal.
TEST(RemoveDatabaseFileSet, RemovesSideFilesEvenWithoutTheMainFile)
{
    TempHome home;
    auto path = home.data() / "daily-20240101T120000Z.db";
    for (const char* suffix : {"-wal", "-shm", "-journal"}) std::ofstream(path_with_suffix(path, suffix)) << "x";
    // This name starts with the full database name but has none of the known suffixes; removal by
    // prefix would wrongly take it.
    std::ofstream(home.data() / "daily-20240101T120000Z.db-other") << "kept";
    remove_database_file_set(path);
    EXPECT_EQ(names_in(home.data()), std::set<std::string>{"daily-20240101T120000Z.db-other"});
}

TEST(PublishFileReplacing, ReplacesAndLeavesNoStaging)
{
    TempHome home;
    auto target = home.data() / "snapshot-state.json";
    ASSERT_TRUE(publish_file_replacing(target, "first"));
    ASSERT_TRUE(publish_file_replacing(target, "second"));
    EXPECT_EQ(testing::read_file(target), "second");
    EXPECT_EQ(names_in(home.data()), std::set<std::string>{"snapshot-state.json"});
}

TEST(PublishFileReplacing, AFileInTheDataFolderIsTheOwnersAloneAndAnExportIsOrdinary)
{
    TempHome home;
    // The umask belongs to the whole process. It is fixed at 022 so that the 0644 expected for the
    // export does not depend on the environment, and put back at the end.
    const mode_t saved = ::umask(022);
    auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    auto state = home.data() / "snapshot-state.json";
    testing::write_file(state, "written by an earlier build");
    // The old file is readable by others. The result must still be 0600, so the mode of the
    // replaced file is not carried over.
    fs::permissions(state, fs::perms(0644));
    ASSERT_TRUE(publish_file_replacing(state, "{}"));
    EXPECT_EQ(mode_of(state), fs::perms(0600));
    auto exported = home.root() / "Report.json";
    // Without the third argument a file gets the owner-only mode; an export has to ask for the
    // ordinary one.
    ASSERT_TRUE(publish_file_replacing(exported, "{}", platform::kOrdinaryFileMode));
    EXPECT_EQ(mode_of(exported), fs::perms(0644));
    ::umask(saved);
}

TEST(PublishFileReplacing, AFailedPublishKeepsTheOldFileAndNoStaging)
{
    TempHome home;
    // The final name is a non-empty folder, so the rename must fail.
    auto target = home.data() / "snapshot-state.json";
    // A regular file cannot be renamed over a directory, so the failure comes at the last step,
    // when the staging file has already been written and must be cleaned up.
    fs::create_directories(target / "inside");
    auto published = publish_file_replacing(target, "new content");
    ASSERT_FALSE(published.has_value());
    EXPECT_FALSE(published.error().empty());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(home.data()), std::set<std::string>{"snapshot-state.json"});
}

// --- Crash in the middle -----------------------------------------------------

// Run as a child process by the test below: publishes two large contents in
// turn until it is killed.
TEST(PublishCrashChild, PublishesUntilKilled)
{
    // The parent test sets this variable for its child. In an ordinary run it is absent and the
    // test skips, which matters because the loop below has no end.
    const char* target = std::getenv("CORVANE_PUBLISH_CHILD_TARGET");
    if (!target) GTEST_SKIP() << "only runs as the child of PublishFileReplacing.KillDuringPublishLeavesAWholeFile";
    // Different letters and lengths make a mixture visible: 3 MiB of b written over 4 MiB of a
    // would leave 1 MiB of a at the end.
    const std::string contents[] = {std::string(4 << 20, 'a'), std::string(3 << 20, 'b')};
    for (std::size_t i = 0;; ++i) (void)publish_file_replacing(target, contents[i % 2]);
}

TEST(PublishFileReplacing, KillDuringPublishLeavesAWholeFile)
{
    TempHome home;
    auto target = home.data() / "snapshot-state.json";
    ASSERT_TRUE(publish_file_replacing(target, "initial"));
    // These must match the contents the child writes. The first value is needed too, because a
    // kill may come before the child's first publish is complete.
    const std::set<std::string> whole = {"initial", std::string(4 << 20, 'a'), std::string(3 << 20, 'b')};

    // The delay grows from 0 to 21 ms in steps of 3, so that the kills fall at different points of
    // the publish.
    for (int round = 0; round < 8; ++round) {
        // Busy once a staging file stands beside the target.
        auto busy = [&] { return names_in(home.data()).size() > 1; };
        testing::run_child_test_and_kill("PublishCrashChild.PublishesUntilKilled", "CORVANE_PUBLISH_CHILD_TARGET",
                                         target.string(), busy, std::chrono::milliseconds(3 * round));
        EXPECT_TRUE(whole.contains(testing::read_file(target))) << "round " << round << ": torn file of size "
                                                                << fs::file_size(target);
        // What the killed writer left under a staging name goes at the next start.
        remove_leftover_snapshot_staging(home.data());
        EXPECT_EQ(names_in(home.data()), std::set<std::string>{"snapshot-state.json"});
    }
}

} // namespace
} // namespace corvane::db
