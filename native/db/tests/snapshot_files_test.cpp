// Snapshot names, the stamp rule, pruning of daily snapshots and the sweep of
// staging files left by an interrupted run.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "db/durable_data.h"
#include "db/snapshot_files.h"
#include "db/tests/schema_test_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// An empty `expected` means the parser must refuse the name. Because the whole optional is
// compared, one loop covers both accepted and refused names.
struct NameCase {
    const char* name;
    std::optional<ParsedSnapshotName> expected;
};

// The accepted rows show that a stamp is checked for shape and not as a calendar date:
// "20241399T996199Z" has month 13 and still parses. The version must be a number that fits 64
// bits: "+7" reads as 7 and 9223372036854775807 is `kUnknownSchemaVersion`, while "-3", "12x", an
// empty version and the twenty-digit value are refused. Prefix and extension are case-sensitive,
// and nothing may follow ".db".
const NameCase kNames[] = {
    {"daily-20240101T120000Z.db", ParsedSnapshotName{SnapshotKind::daily(), "20240101T120000Z"}},
    {"manual-20240101T120000Z.db", ParsedSnapshotName{SnapshotKind::manual(), "20240101T120000Z"}},
    {"prerestore-20240101T120000Z.db", ParsedSnapshotName{SnapshotKind::pre_restore(), "20240101T120000Z"}},
    {"premigration-v12-20240101T120000Z.db", ParsedSnapshotName{SnapshotKind::pre_migration(12), "20240101T120000Z"}},
    {"premigration-v9223372036854775807-20240101T120000Z.db",
     ParsedSnapshotName{SnapshotKind::pre_migration(kUnknownSchemaVersion), "20240101T120000Z"}},
    {"premigration-v+7-20240101T120000Z.db", ParsedSnapshotName{SnapshotKind::pre_migration(7), "20240101T120000Z"}},
    {"daily-20241399T996199Z.db", ParsedSnapshotName{SnapshotKind::daily(), "20241399T996199Z"}},
    {"daily-20240101T120000Z.DB", std::nullopt},
    {"Daily-20240101T120000Z.db", std::nullopt},
    {"daily-20240101T1200Z.db", std::nullopt},
    {"daily-20240101-120000Z.db", std::nullopt},
    {"daily-20240101T120000Z.db.tmp", std::nullopt},
    {"premigration-v-20240101T120000Z.db", std::nullopt},
    {"premigration-v12x-20240101T120000Z.db", std::nullopt},
    {"premigration-v99999999999999999999-20240101T120000Z.db", std::nullopt},
    {"premigration-v-3-20240101T120000Z.db", std::nullopt},
    {"premigration-v12-20240101T120000Z", std::nullopt},
    {"snapshot-state.json", std::nullopt},
    {".db", std::nullopt},
};

TEST(SnapshotNames, ParseExactlyWhatTheWriterProduces)
{
    for (const auto& c : kNames) {
        auto parsed = parse_snapshot_file_name(c.name);
        EXPECT_EQ(parsed, c.expected) << c.name;
        // The writer never puts a "+" before the version; every other name round-trips.
        if (parsed && !std::string_view(c.name).contains('+'))
            EXPECT_EQ(snapshot_file_name(parsed->kind, parsed->stamp), c.name);
    }
}

// Class names are separate strings from the file name prefixes: the class is "preMigration" where
// the file starts with "premigration-v", and the version 3 does not show in it.
TEST(SnapshotNames, ClassNamesAndStamps)
{
    EXPECT_EQ(snapshot_class_name(SnapshotKind::daily()), "daily");
    EXPECT_EQ(snapshot_class_name(SnapshotKind::manual()), "manual");
    EXPECT_EQ(snapshot_class_name(SnapshotKind::pre_migration(3)), "preMigration");
    EXPECT_EQ(snapshot_class_name(SnapshotKind::pre_restore()), "preRestore");
    // A stamp is eight digits, a capital "T", six digits and a capital "Z", with nothing after.
    // The last sample starts with a full-width digit two, so only ASCII digits may count as
    // digits.
    for (auto [text, ok] : std::initializer_list<std::pair<const char*, bool>>{
             {"20240101T120000Z", true}, {"20240101t120000Z", false}, {"20240101T120000", false},
             {"2024010XT120000Z", false}, {"20240101T120000Z0", false}, {"２0240101T120000Z", false}})
        EXPECT_EQ(is_snapshot_stamp(text), ok) << text;
}

TEST(SnapshotTimestamp, ComesFromSqliteClockWithOffsets)
{
    TempHome home;
    testing::TestDb db(home.data() / "clock.db");
    auto now = snapshot_timestamp(db, 0);
    ASSERT_TRUE(now.has_value()) << now.error();
    EXPECT_TRUE(is_snapshot_stamp(*now)) << *now;
    // The offset is in seconds, so 86400 must give the same date as SQLite's own '+1 day'.
    auto tomorrow = snapshot_timestamp(db, 86400);
    ASSERT_TRUE(tomorrow.has_value());
    EXPECT_EQ(tomorrow->substr(0, 8), db.text("SELECT strftime('%Y%m%d', 'now', '+1 day')"));
    // Stamps have a fixed width with the largest unit first, so plain string order is also time
    // order.
    EXPECT_GT(*tomorrow, *now);
}

TEST(SnapshotsDir, IsCreatedUnderTheDataFolder)
{
    TempHome home;
    // The test does not create "nested" itself, so the call has to make both folder levels.
    auto folder = ensure_snapshots_dir(home.data() / "nested");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, home.data() / "nested" / "snapshots");
    EXPECT_TRUE(fs::is_directory(*folder));
    // A regular file now stands where the data folder should be, so no folder can be created
    // beneath it and the call must return an error.
    std::ofstream(home.data() / "file") << "x";
    auto blocked = ensure_snapshots_dir(home.data() / "file");
    ASSERT_FALSE(blocked.has_value());
    // `rfind` with position 0 can match only at the start, which makes this a prefix check; the
    // rest of the message is left open.
    EXPECT_EQ(blocked.error().rfind("Failed to create snapshots dir: ", 0), 0u);
}

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// the caller goes on. Size 0 still creates an empty file.
void write_bytes(const fs::path& path, std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }

TEST(PruneDailySnapshots, KeepsTheNewestNonEmptyDailiesOnly)
{
    TempHome home;
    auto folder = home.data() / "snapshots";
    fs::create_directories(folder);
    std::vector<std::string> dailies;
    // The zero padding keeps the names in date order, and `dailies[0]` is 1 January.
    for (int day = 1; day <= 9; ++day) {
        dailies.push_back("daily-202401" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T120000Z.db");
        write_bytes(folder / dailies.back(), 10);
    }
    // These companions of the oldest daily must vanish along with it, yet they are absent from the
    // returned list, which names only the ".db" files.
    write_bytes(folder / "daily-20240101T120000Z.db-wal", 3);
    write_bytes(folder / "daily-20240101T120000Z.db-shm", 3);
    write_bytes(folder / "daily-20231231T120000Z.db", 0); // empty: removed, takes no place
    // Most of these carry 2020 stamps, older than the regular dailies, so they would be the first
    // to go if pruning looked beyond daily snapshots.
    const std::set<std::string> others = {"manual-20200101T000000Z.db", "premigration-v3-20200101T000000Z.db",
                                          "prerestore-20200101T000000Z.db", "snapshot-state.json", "notes.txt"};
    for (const auto& name : others) write_bytes(folder / name, 5);
    fs::create_symlink(folder / "missing-target", folder / "daily-20200101T000000Z.db"); // dangling: left alone

    auto removed = prune_daily_snapshots(folder, 7);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    std::set<std::string> removed_names;
    for (const auto& path : *removed) removed_names.insert(path.filename().string());
    // Nine non-empty dailies with a limit of 7 leave two to remove, 1 and 2 January; the empty
    // file comes on top of those.
    EXPECT_EQ(removed_names, (std::set<std::string>{"daily-20231231T120000Z.db", dailies[0], dailies[1]}));

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    std::set<std::string> expected(others);
    expected.insert(dailies.begin() + 2, dailies.end());
    // The directory listing reports the link itself even though its target does not exist.
    expected.insert("daily-20200101T000000Z.db");
    EXPECT_EQ(left, expected);
}

// Having fewer dailies than the limit is a success with an empty list, whereas a folder that
// cannot be read is an error, so callers can tell the two apart.
TEST(PruneDailySnapshots, NothingToRemoveAndUnreadableFolder)
{
    TempHome home;
    auto folder = home.data() / "snapshots";
    fs::create_directories(folder);
    write_bytes(folder / "daily-20240101T120000Z.db", 10);
    auto removed = prune_daily_snapshots(folder, 7);
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->empty());
    auto missing = prune_daily_snapshots(home.data() / "absent", 7);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("Cannot read snapshots dir: ", 0), 0u);
}

TEST(RemoveLeftoverSnapshotStaging, RemovesOnlyOurStagingNames)
{
    TempHome home;
    // A staging name is a snapshot, state or checks file name followed by two numbers and ".tmp";
    // SQLite's "-journal" companion of such a file is swept too.
    const std::set<std::string> leftovers = {"manual-20240101T120000Z.db.4242.7.tmp",
                                             "manual-20240101T120000Z.db.4242.7.tmp-journal",
                                             "snapshot-state.json.4242.8.tmp", "snapshot-checks.json.4242.9.tmp"};
    // These names come close to the pattern but miss it: an unknown base name, absent numbers, "x"
    // or "-1" in place of the first number, or a finished file with no staging suffix.
    const std::set<std::string> kept = {"notes.txt.1.2.tmp", "snapshot-state.json.tmp", "daily-20240101T120000Z.db.x.7.tmp",
                                        "snapshot-checks.json", "snapshot-checks.json.x.9.tmp",
                                        "daily-20240101T120000Z.db", "snapshot-state.json.-1.2.tmp",
                                        "other.db.1.2.tmp"};
    for (const auto& name : leftovers) write_bytes(home.data() / name, 1);
    for (const auto& name : kept) write_bytes(home.data() / name, 1);
    // This name is in neither set, so the final comparison passes only if the "-wal" companion is
    // removed as well.
    write_bytes(home.data() / "manual-20240101T120000Z.db.4242.7.tmp-wal", 1);

    remove_leftover_snapshot_staging(home.data());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(home.data())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, kept);
}

} // namespace
} // namespace corvane::db
