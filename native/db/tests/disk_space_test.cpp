// Telling a full disk from other open failures: the rules on their own, the
// sizes as the user reads them, and a real full file system under the
// start-up open of the live and the demo database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "db/disk_space.h"
#include "db/open_databases.h"
#include "db/tests/schema_test_support.h"
#include "platform/tests/keychain_double.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using app::StartupFailureKind;

// Builds the error a failed SQLite call would report, so the rules can be tested without a failing
// database. The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and
// 778 & 0xff gives 10, SQLITE_IOERR. A system_errno of 0 means the system gave no reason.
SqliteError sqlite(int extended, int system_errno = 0)
{
    return SqliteError{extended & 0xff, extended, sqlite3_errstr(extended), system_errno};
}

TEST(DiskSpace, WhichFailuresMeanAFullDisk)
{
    constexpr std::uint64_t kPlenty = 50ull * 1024 * 1024 * 1024;
    constexpr std::uint64_t kAlmostNone = 16 * 1024;
    // An empty error stands for a failure outside SQLite, such as making a folder, where os_errno
    // carries the reason. An empty available means the free space could not be found out.
    struct Case {
        const char* name;
        std::optional<SqliteError> error;
        int os_errno;
        std::optional<std::uint64_t> available;
        bool full;
    };
    // The rows come in contrasting groups. Free space decides only for an I/O error without a
    // telling errno; a file or folder that cannot be made goes by errno alone; and a wrong key
    // never counts as a full disk, even with little room or an ENOSPC left over from before.
    const Case cases[] = {
        {"SQLITE_FULL, whatever the free space", sqlite(SQLITE_FULL), 0, kPlenty, true},
        {"an I/O error behind which the system said ENOSPC", sqlite(SQLITE_IOERR_WRITE, ENOSPC), 0, kPlenty, true},
        {"an I/O error behind which the system said EDQUOT", sqlite(SQLITE_IOERR_FSYNC, EDQUOT), 0, kPlenty, true},
        {"an I/O error with next to no room", sqlite(SQLITE_IOERR_SHMSIZE), 0, kAlmostNone, true},
        {"an I/O error with room to spare", sqlite(SQLITE_IOERR_SHMSIZE), 0, kPlenty, false},
        {"an I/O error where the free space is unknown", sqlite(SQLITE_IOERR), 0, std::nullopt, false},
        {"a wrong key on a nearly full disk", sqlite(SQLITE_NOTADB), 0, kAlmostNone, false},
        {"a wrong key after an earlier ENOSPC of the connection", sqlite(SQLITE_NOTADB, ENOSPC), 0, kPlenty, false},
        {"a file that cannot be created for want of room", sqlite(SQLITE_CANTOPEN, ENOSPC), 0, kPlenty, true},
        {"a read-only folder on a nearly full disk", sqlite(SQLITE_CANTOPEN, EACCES), 0, kAlmostNone, false},
        {"a folder that cannot be made for want of room", std::nullopt, ENOSPC, kPlenty, true},
        {"a folder that cannot be made for want of rights", std::nullopt, EACCES, kAlmostNone, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_means_full_disk(c.error ? &*c.error : nullptr, c.os_errno, c.available), c.full) << c.name;
}

TEST(DiskSpace, SizesReadAsFileManagersShowThem)
{
    // Units are decimal, so 1000 bytes is already 1.0 KB. Values below ten keep one decimal and
    // larger ones none: 4'096'000 reads 4.1 MB, 12'345 reads 12 KB. TB is the largest unit here,
    // hence 2000 TB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {999, "999 bytes"},       {1000, "1.0 KB"},          {12'345, "12 KB"},
        {4'096'000, "4.1 MB"},   {100'000'000, "100 MB"},  {1'500'000'000, "1.5 GB"}, {2'000'000'000'000'000, "2000 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_disk_size(bytes), text) << bytes;
}

TEST(DiskSpace, AskToFreeAtLeastTwiceTheDatabase)
{
    testing::TempHome home;
    fs::path db = home.data() / "corvane.db";
    const SqliteError full = sqlite(SQLITE_FULL);
    auto small = full_disk_behind(db, &full, 0);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->folder, home.data());
    // With no database file yet, twice its size would be nothing, so the floor of 100 MB applies.
    EXPECT_EQ(small->needed_bytes, 100'000'000u);
    {
        std::ofstream out(db, std::ios::binary);
        // Seeking to the last byte and writing just that one gives a file of 80,000,000 bytes
        // without writing them all. Twice that is 160,000,000, above the floor. The block closes
        // the stream so the size is in place before it is read.
        out.seekp(80'000'000 - 1);
        out.put('\0');
    }
    EXPECT_EQ(full_disk_behind(db, &full, 0)->needed_bytes, 160'000'000u);
    const SqliteError wrong_key = sqlite(SQLITE_NOTADB);
    EXPECT_FALSE(full_disk_behind(db, &wrong_key, 0));
}

// The data folder on a file system of its own that a filler file makes full,
// as a real disk fills up between two starts.
class FullDiskOpen : public ::testing::Test {
protected:
    // Mounts over the data folder, so only the test's own small file system gets filled. Without
    // the rights to mount, the test is skipped; TearDown still runs then, which is why mounted_
    // records whether there is anything to undo.
    void SetUp() override
    {
        if (::mount("tmpfs", home_.data().c_str(), "tmpfs", 0, "size=24m,mode=0700") != 0)
            GTEST_SKIP() << "mounting a small file system needs root: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        // MNT_DETACH takes the mount out of the tree even if a file on it is still open, where a
        // plain unmount would fail as busy.
        if (mounted_) ::umount2(home_.data().c_str(), MNT_DETACH);
    }

    std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> open()
    {
        // The keychain is new on each call but keys_ belongs to the fixture, so a second open sees
        // what the first one stored, as a restarted program would.
        platform::testing::MemoryKeychain keychain(keys_, "database-key");
        OpenDatabasesOptions options;
        options.data_dir = home_.data();
        options.instance_lock_fd = -1;
        options.keychain = &keychain;
        return open_databases(options);
    }

    // Fills the file system, then gives `room` bytes back.
    void fill_disk(std::uintmax_t room)
    {
        const fs::path path = home_.data() / "filler.bin";
        {
            std::ofstream filler(path, std::ios::binary);
            // Whole blocks fill most of the space quickly. Each is flushed at once, so a full disk
            // shows up as a failed stream and ends the loop.
            const std::string block(64 * 1024, 'z');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
            // A failed stream refuses all further writes. Clearing it lets the single bytes below
            // use up the last gap smaller than a block.
            filler.clear();
            while (filler.put('z')) filler.flush();
        }
        // The filler must be larger than room, since the subtraction is unsigned and would wrap.
        // The stream is closed by now, so file_size sees everything written.
        if (room) fs::resize_file(path, fs::file_size(path) - room);
    }

    std::string bytes_of(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    bool mounted_ = false;
};

TEST_F(FullDiskOpen, EitherDatabaseOnAFullDiskIsReportedAsAFullDisk)
{
    struct Case {
        const char* name;
        bool remove_demo;
        std::uintmax_t room; // left free: enough to open the live database, too little to make the demo one
        StartupFailureKind kind;
    };
    // With no room at all the live database already fails to open. In the demo case 262,144 bytes
    // stay free and the demo file is gone, so the start gets past the live database and fails
    // creating the other.
    for (const Case& c : {Case{"live", false, 0, StartupFailureKind::OpenLive},
                          Case{"demo", true, 256 * 1024, StartupFailureKind::Demo}}) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Both cases share one file system, so the filler of the previous case has to go before
        // the databases can be opened normally.
        fs::remove(home_.data() / "filler.bin", ec);
        {
            // This start creates the databases. The block closes them again before the live file's
            // bytes are recorded and the disk is filled.
            auto first = open();
            ASSERT_TRUE(first.has_value()) << app::startup_failure_message(first.error().cause);
        }
        if (c.remove_demo) discard_database_file(-1, home_.data() / "corvane_demo.db");
        const std::string live_before = bytes_of(home_.data() / "corvane.db");
        fill_disk(c.room);

        auto second = open();
        ASSERT_FALSE(second.has_value());
        const auto& cause = second.error().cause;
        EXPECT_EQ(cause.kind, c.kind) << app::startup_failure_message(cause);
        // An assertion, not an expectation, because the lines below dereference disk_full.
        ASSERT_TRUE(cause.disk_full) << app::startup_failure_message(cause);
        EXPECT_EQ(cause.disk_full->folder, home_.data());
        EXPECT_LT(cause.disk_full->available_bytes, kLowDiskSpaceBytes);
        std::string message = app::startup_failure_message(cause);
        EXPECT_NE(message.find("The disk that holds Corvane's data folder (" + home_.data().string() + ") is full"),
                  std::string::npos)
            << message;
        // The floor applies here: a database on this 24 MiB file system has at most 25,165,824
        // bytes, and twice that is still below 100,000,000.
        EXPECT_NE(message.find("Free at least 100 MB on that disk"), std::string::npos) << message;
        EXPECT_EQ(bytes_of(home_.data() / "corvane.db"), live_before) << "the live database is left as it was";
    }
}

} // namespace
} // namespace corvane::db
