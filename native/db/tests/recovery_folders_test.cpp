// The set-aside "damaged-…" copies: which names may be removed, what the list
// shows, and that a removal never reaches outside the recovery folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "db/recovery_folders.h"
#include "db/tests/db_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

TEST(RecoveryFolders, OnlyDirectDamagedChildrenAreNamesToRemove)
{
    // The accepted rows show that the time stamp is not required: the prefix and at least one more
    // character are enough. The refused ones hold separators of either kind, "..", another letter
    // case or a NUL byte, or lack the prefix at the start.
    const struct {
        // A std::string and not a char pointer, for the sake of the last row: its explicit length
        // of 12 keeps the NUL and the "/x" behind it. Cut at the NUL it would read "damaged-1",
        // which is a valid name.
        std::string name;
        bool accepted;
    } cases[] = {
        {"damaged-20260102T030405Z", true},
        {"damaged-20260102T030405Z-3", true},
        {"damaged-x", true},
        {"damaged-", false},
        {"damaged", false},
        {"Damaged-20260102T030405Z", false},
        {"snapshots", false},
        {"", false},
        {"..", false},
        {"damaged-../..", false},
        {"damaged-..", false},
        {"damaged-a/b", false},
        {"damaged-a\\b", false},
        {"../recovery/damaged-1", false},
        {"/tmp/damaged-1", false},
        {std::string("damaged-1\0/x", 12), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_recovery_folder_name(c.name), c.accepted) << c.name;
}

void set_mtime(const fs::path& path, std::int64_t when)
{
    // Access time first, then modification time, both in whole seconds.
    struct utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(RecoveryFolders, ListsDamagedFoldersNewestFirstWithTheirSizes)
{
    TempFolder data;
    // A missing recovery folder is the normal state and gives an empty list, not an error.
    EXPECT_TRUE(list_recovery_folders(data.path())->empty()) << "no recovery folder yet";

    const fs::path recovery = data / "recovery";
    fs::create_directories(recovery / "damaged-20250101T000000Z" / "snapshots");
    write_file(recovery / "damaged-20250101T000000Z" / "corvane.db", std::string(3000, 'a'));
    write_file(recovery / "damaged-20250101T000000Z" / "snapshots" / "s.db", std::string(500, 'b'));
    // The link must add nothing to the size. The expected 3500 is exactly the 3000 bytes of
    // corvane.db plus the 500 in the nested snapshots folder.
    fs::create_symlink("/etc/hostname", recovery / "damaged-20250101T000000Z" / "link");
    fs::create_directories(recovery / "damaged-20250301T000000Z");
    write_file(recovery / "damaged-20250301T000000Z" / "corvane.db", std::string(10, 'c'));
    // Not set-aside copies: a file with the prefix, a link to a folder, another folder.
    write_file(recovery / "damaged-file", "x");
    fs::create_directory_symlink(data.path(), recovery / "damaged-link");
    fs::create_directories(recovery / ".staging-1-2");
    // Has to come after the last write, because creating an entry in a folder sets that folder's
    // modification time to now.
    set_mtime(recovery / "damaged-20250101T000000Z", 1735689600);
    set_mtime(recovery / "damaged-20250301T000000Z", 1740787200);

    auto listed = list_recovery_folders(data.path());
    ASSERT_TRUE(listed) << listed.error();
    const std::vector<RecoveryFolder> expected = {
        {"damaged-20250301T000000Z", 10, 1740787200},
        {"damaged-20250101T000000Z", 3500, 1735689600},
    };
    EXPECT_EQ(*listed, expected);
    nlohmann::json json = listed->front();
    // Compared as parsed JSON, so the order of the keys does not matter but their names do: the
    // settings page reads them.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"name":"damaged-20250301T000000Z","sizeBytes":10,"modifiedUnix":1740787200})"));
}

TEST(RecoveryFolders, RemovesOneCopyAndNothingElse)
{
    TempFolder data;
    const fs::path recovery = data / "recovery";
    fs::create_directories(recovery / "damaged-a" / "snapshots");
    write_file(recovery / "damaged-a" / "snapshots" / "s.db", "x");
    fs::create_directories(recovery / "damaged-b");
    write_file(data / "corvane.db", "live");
    write_file(recovery / "damaged-file", "x");
    // The link leads to the data folder itself. A removal that followed it would take the live
    // database and the recovery folder along.
    fs::create_directory_symlink(data.path(), recovery / "damaged-link");

    ASSERT_TRUE(remove_recovery_folder(data.path(), "damaged-a"));
    EXPECT_FALSE(fs::exists(recovery / "damaged-a"));
    EXPECT_TRUE(fs::exists(recovery / "damaged-b"));

    // Two different refusals: "damaged-a" is a valid name whose folder was removed just above,
    // while the others may never be removed. "damaged-file" and "damaged-link" pass the name rule,
    // so the entry on disk has to be checked as well.
    const struct {
        const char* name;
        const char* refusal;
    } refused[] = {
        {"damaged-a", "That set-aside copy is no longer there. Reopen Settings to see the current list."},
        {"damaged-../..", "That is not a set-aside copy Corvane can remove."},
        {"..", "That is not a set-aside copy Corvane can remove."},
        {"damaged-b/../..", "That is not a set-aside copy Corvane can remove."},
        {"damaged-file", "That is not a set-aside copy Corvane can remove."},
        {"damaged-link", "That is not a set-aside copy Corvane can remove."},
    };
    for (const auto& c : refused) {
        auto removed = remove_recovery_folder(data.path(), c.name);
        // Must end the test on an unexpected success, as error() may not be read from a result
        // that holds a value.
        ASSERT_FALSE(removed) << c.name;
        EXPECT_EQ(removed.error(), c.refusal) << c.name;
    }
    EXPECT_EQ(testing::read_file(data / "corvane.db"), "live");
    EXPECT_TRUE(fs::exists(recovery / "damaged-b"));
    EXPECT_TRUE(fs::exists(recovery / "damaged-file"));
    // Checks the link itself; exists() would follow it and report on the data folder.
    EXPECT_TRUE(fs::is_symlink(recovery / "damaged-link"));
}

} // namespace
} // namespace corvane::db
