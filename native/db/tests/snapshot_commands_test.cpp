// The snapshot status, switch, alert and list commands through the real
// dispatcher against a real data folder with SQLCipher snapshots on disk, and
// the failures this process keeps when the state file cannot take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "db/durable_file.h"
#include "base/key_material.h"
#include "db/snapshot_check_cache.h"
#include "db/snapshot_commands.h"
#include "db/snapshot_state.h"
#include "db/snapshot_writer.h"
#include "db/tests/open_state_support.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using testing::read_file;
using testing::write_file;

using testing::kFullAlert;

// Follows snapshot information through the three places it can live: the JSON state file in the
// data folder, a failure record held in process memory, and the file of kept checks beside the
// snapshots. Most tests put one of these into a known condition, send a command through the
// harness, and compare the reply, the files and the standard error text. Because the memory record
// and the count of checks belong to the process, tests forget the record when they end and compare
// counts as differences. This constant fills each member of the state file.
const std::string kFullState = std::string(R"({"lastDailyUnix": 1700000000, "schedulerEnabled": false,)") +
                               R"( "automaticBackupFailure": {"occurrenceId": "1-2-3", "atUnix": 1, "reason": "Disk full."},)" +
                               R"( "migrationAlert": )" + kFullAlert + R"(, "unprotectedMigrationVersion": 57,)" +
                               R"( "migrationFailure": "Failed to run database migrations: no space"})";

// The status members that come from the state, as the default state shows them.
Json default_status()
{
    return Json{{"lastDailyUnix", nullptr},          {"schedulerEnabled", true},
                {"automaticBackupFailure", nullptr}, {"migrationAlert", nullptr},
                {"unprotectedMigrationVersion", nullptr}, {"migrationFailure", nullptr}};
}

Json with(Json status, const Json& changes)
{
    // The status is taken by value, so the caller's copy keeps its members. A changed member that
    // is itself an object is replaced whole.
    status.update(changes);
    return status;
}

// The status without the two members that describe the folder.
Json state_part(Json status)
{
    status.erase("totalBytes");
    status.erase("snapshotDir");
    return status;
}

class SnapshotCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        state_ = std::shared_ptr<DbState>(std::move(state));
        harness_.states.manage(state_);
    }
    // The failure record lives in the process and not in the folder, so removing the temporary
    // home would not clear it for later tests.
    void TearDown() override { forget_automatic_backup_fallback(home_.data()); }

    Json ok(const std::string& name, Json arguments = Json::object())
    {
        auto reply = harness_.call(name, std::move(arguments));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    Json refused(const std::string& name, Json arguments = Json::object())
    {
        auto reply = harness_.call(name, std::move(arguments));
        EXPECT_FALSE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    fs::path state_file() const { return home_.data() / kSnapshotStateFileName; }
    fs::path snapshots() const { return home_.data() / "snapshots"; }
    Json listed_entries()
    {
        ::testing::internal::CaptureStderr();
        // Listing reports skipped snapshots on standard error. Capturing around the call keeps
        // those lines out of the test output.
        Json listed = ok("list_snapshots");
        ::testing::internal::GetCapturedStderr();
        return listed;
    }
    std::vector<std::string> listed_names()
    {
        std::vector<std::string> names;
        for (const auto& entry : listed_entries()) names.push_back(entry["fileName"]);
        return names;
    }
    void run_on_live_ok(const std::string& sql) { testing::run_on_live(*state_, sql); }
    void put_state(const std::optional<std::string>& text)
    {
        // Having no state file and having a file with particular text are separate starting
        // points, so nothing given means the file is removed.
        if (text) write_file(state_file(), *text);
        else fs::remove(state_file());
    }
    // Points the data folder at a regular file, so nothing can be saved in it.
    fs::path block_data_folder()
    {
        fs::path xdg = home_.root() / "blocked";
        fs::create_directories(xdg);
        // A regular file where a folder is expected fails with the same error for each user,
        // whereas taking away write permission would not stop a test that runs as root.
        write_file(xdg / "com.corvane.app", "not a folder");
        // Commands called after this resolve the data folder to the blocked path. The destructor
        // of TempHome puts the earlier value back.
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        return xdg / "com.corvane.app";
    }

    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    testing::CommandHarness harness_;
};

struct StatusCase {
    const char* what;
    std::optional<std::string> file; // nothing: no state file
    Json expected;                   // the members that come from the state
};

TEST_F(SnapshotCommands, StatusReportsTheStateFileAndTheSwitchAsOnWhenUnset)
{
    // An invalid file is dropped as a whole. In the second and fourth cases schedulerEnabled is
    // false in the text, yet the status shows the default true. An unknown member, by contrast,
    // leaves the rest of the file in force. The largest time is 18446744073709551615, which must
    // survive as an unsigned integer without passing through a floating-point number.
    const StatusCase cases[] = {
        {"no state file", std::nullopt, default_status()},
        {"an alert without studentsAfter makes the file invalid",
         R"({"schedulerEnabled": false, "migrationAlert": {"fromVersion":1,"toVersion":57,"appLatestMigration":57,)"
         R"("studentsBefore":1,"sessionsBefore":1,"sessionsAfter":1,"atUnix":5}})",
         default_status()},
        {"unknown members are ignored", R"({"schedulerEnabled": false, "extra": 1})",
         with(default_status(), {{"schedulerEnabled", false}})},
        {"a member twice makes the file invalid", R"({"schedulerEnabled": false, "schedulerEnabled": false})",
         default_status()},
        {"an explicit true", R"({"schedulerEnabled": true})", default_status()},
        {"the largest time", R"({"lastDailyUnix": 18446744073709551615})",
         with(default_status(), {{"lastDailyUnix", UINT64_MAX}})},
        {"every member", kFullState,
         {{"lastDailyUnix", 1700000000},
          {"schedulerEnabled", false},
          {"automaticBackupFailure", {{"occurrenceId", "1-2-3"}, {"atUnix", 1}, {"reason", "Disk full."}}},
          {"migrationAlert", Json::parse(kFullAlert)},
          {"unprotectedMigrationVersion", 57},
          {"migrationFailure", "Failed to run database migrations: no space"}}},
    };
    for (const auto& c : cases) {
        put_state(c.file);
        Json status = ok("get_snapshot_status");
        EXPECT_EQ(state_part(status), c.expected) << c.what;
        EXPECT_EQ(status["snapshotDir"], snapshots().string()) << c.what;
        // There are no snapshot files in these cases, so the total is zero whatever the state file
        // says.
        EXPECT_EQ(status["totalBytes"], 0) << c.what;
    }
}

TEST_F(SnapshotCommands, TotalBytesCountsEveryFileNamedLikeASnapshotWithoutOpeningIt)
{
    // Starts without the folder, to show that a missing one counts as zero bytes.
    fs::remove_all(snapshots());
    EXPECT_EQ(ok("get_snapshot_status")["totalBytes"], 0);
    EXPECT_FALSE(fs::exists(snapshots())) << "the status must not create the folder";

    fs::create_directories(snapshots());
    write_file(snapshots() / "daily-20240101T120000Z.db", std::string(100, 'x')); // not a database: counted
    write_file(snapshots() / "manual-20240101T120000Z.db", std::string(7, 'x'));
    write_file(snapshots() / "premigration-v12-20240101T120000Z.db", "abc");
    // This file and the next two must stay out of the total: one has no snapshot kind, one has a
    // temporary suffix after .db, and one starts with a capital letter. Each is 1000 bytes, so a
    // wrong match would stand out.
    write_file(snapshots() / "notes.db", std::string(1000, 'x'));
    write_file(snapshots() / "daily-20240101T120000Z.db.7.1.tmp", std::string(1000, 'x'));
    write_file(snapshots() / "Daily-20240101T120000Z.db", std::string(1000, 'x'));
    // A link counts as the link itself, never as the big file it points to.
    fs::path big = home_.root() / "big.bin";
    write_file(big, std::string(50000, 'x'));
    fs::create_symlink(big, snapshots() / "prerestore-20240101T120000Z.db");
    // The size of a symbolic link is the length of the path it holds, so the link adds the length
    // of that text and not 50000. The first three files add 110 bytes.
    EXPECT_EQ(ok("get_snapshot_status")["totalBytes"], 100 + 7 + 3 + big.string().size());
}

TEST_F(SnapshotCommands, SetSnapshotsEnabledWritesTheWholeFileAndKeepsTheOtherMembers)
{
    put_state(std::nullopt);
    EXPECT_EQ(ok("set_snapshots_enabled", {{"enabled", false}}), nullptr);
    // Members without a value are written as null and not left out, in a fixed order, with two
    // spaces of indent and no newline at the end.
    EXPECT_EQ(read_file(state_file()), "{\n"
                                       "  \"lastDailyUnix\": null,\n"
                                       "  \"schedulerEnabled\": false,\n"
                                       "  \"automaticBackupFailure\": null,\n"
                                       "  \"migrationAlert\": null,\n"
                                       "  \"unprotectedMigrationVersion\": null,\n"
                                       "  \"migrationFailure\": null\n"
                                       "}");
    EXPECT_EQ(ok("get_snapshot_status")["schedulerEnabled"], false);

    put_state(kFullState);
    // Read through the command before the change, so the comparison also covers the folder path
    // and the byte total.
    Json before = ok("get_snapshot_status");
    EXPECT_EQ(ok("set_snapshots_enabled", {{"enabled", true}}), nullptr);
    EXPECT_EQ(ok("get_snapshot_status"), with(before, {{"schedulerEnabled", true}}));
    // Compares the parsed file as well, because a member lost from the file would not be noticed
    // if the status took it from somewhere else.
    EXPECT_EQ(*parse_snapshot_state(read_file(state_file())), [] {
        auto expected = *parse_snapshot_state(kFullState);
        expected.scheduler_enabled = true;
        return expected;
    }());
}

TEST_F(SnapshotCommands, SetSnapshotsEnabledRefusesABadArgumentBeforeTouchingTheFile)
{
    put_state(kFullState);
    const std::string prefix = "invalid args `enabled` for command `set_snapshots_enabled`: ";
    // Nothing is converted to a boolean: 0 and the text "false" are refused. Names are
    // case-sensitive, so Enabled counts as a missing key.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "command set_snapshots_enabled missing required key enabled"},
        {{{"enabled", nullptr}}, "invalid type: null, expected a boolean"},
        {{{"enabled", "false"}}, "invalid type: string \"false\", expected a boolean"},
        {{{"enabled", 0}}, "invalid type: integer `0`, expected a boolean"},
        {{{"Enabled", true}}, "command set_snapshots_enabled missing required key enabled"},
    };
    for (const auto& [arguments, reason] : cases) {
        EXPECT_EQ(refused("set_snapshots_enabled", arguments), prefix + reason) << arguments.dump();
        // kFullState is laid out differently from what the writer produces, so even a rewrite with
        // equal values would change these bytes.
        EXPECT_EQ(read_file(state_file()), kFullState) << arguments.dump();
    }
}

TEST_F(SnapshotCommands, ClearMigrationAlertRemovesOnlyTheAlert)
{
    put_state(kFullState);
    Json before = ok("get_snapshot_status");
    EXPECT_EQ(ok("clear_migration_alert"), nullptr);
    // The failure, the unprotected version and the switch are compared along with the alert, so
    // clearing more than the alert would fail here.
    EXPECT_EQ(ok("get_snapshot_status"), with(before, {{"migrationAlert", nullptr}}));
    // Clearing again changes nothing and still answers null.
    EXPECT_EQ(ok("clear_migration_alert"), nullptr);
    EXPECT_EQ(ok("get_snapshot_status"), with(before, {{"migrationAlert", nullptr}}));
}

TEST_F(SnapshotCommands, AClearedAlertAfterARestoreKeepsTheOtherNotices)
{
    put_state(kFullState);
    clear_migration_alert_after_restore(home_.data());
    auto expected = *parse_snapshot_state(kFullState);
    expected.migration_alert.reset();
    // Reads the state back from the folder, so the cleared alert is known to have reached the
    // file.
    EXPECT_EQ(load_snapshot_state(home_.data()), expected);

    fs::path blocked = block_data_folder();
    ::testing::internal::CaptureStderr();
    // The restore has already succeeded at this point, so a failure to clear the alert is reported
    // on standard error and is not passed to the caller.
    clear_migration_alert_after_restore(blocked);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Searching from position 0 and expecting 0 tests for a prefix. The system's own error text
    // follows it and is not compared.
    EXPECT_EQ(err.rfind("[snapshots] could not clear the migration alert after a successful restore: ", 0), 0u) << err;
}

TEST_F(SnapshotCommands, AFolderThatCannotBeWrittenFailsTheChangesWithTheSystemText)
{
    // Written before the folder is blocked, so the first folder holds a full state that must not
    // leak into the replies or be changed.
    put_state(kFullState);
    fs::path blocked = block_data_folder();
    for (const auto& [name, arguments] :
         std::initializer_list<std::pair<std::string, Json>>{{"set_snapshots_enabled", {{"enabled", true}}},
                                                             {"clear_migration_alert", Json::object()}}) {
        Json error = refused(name, arguments);
        ASSERT_TRUE(error.is_string()) << name;
        // This is the system's text for using a regular file as a folder. It must reach the caller
        // instead of a general message.
        EXPECT_NE(error.get<std::string>().find("Not a directory"), std::string::npos) << name << ": " << error;
    }
    Json listed = refused("list_snapshots");
    // The list needs its folder and tries to create it, so it is refused where the status below
    // still answers.
    EXPECT_EQ(listed.get<std::string>().rfind("Failed to create snapshots dir: ", 0), 0u) << listed;
    // The status reads what it can: nothing is there.
    Json status = ok("get_snapshot_status");
    // A state file that cannot be reached reads as the defaults, not as an error.
    EXPECT_EQ(state_part(status), default_status());
    EXPECT_EQ(status["snapshotDir"], (blocked / "snapshots").string());
    EXPECT_EQ(read_file(state_file()), kFullState) << "the earlier folder is untouched";
}

TEST_F(SnapshotCommands, AFailureThatCannotBeSavedIsStillShownByThisProcess)
{
    fs::path blocked = block_data_folder();
    ::testing::internal::CaptureStderr();
    // The value is wrapped in its own optional because the parameter has two levels: whether to
    // replace the last daily time at all, and what to replace it with.
    record_automatic_backup_failure(blocked, "Corvane could not write the automatic backup.", std::optional<std::uint64_t>(42));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[snapshots] tick: COULD NOT DURABLY PUBLISH automatic-backup failure; Settings will use the "
                       "current-process fallback: "),
              std::string::npos)
        << err;
    // The original failure has to appear beside the saving error, since the state file cannot keep
    // it.
    EXPECT_NE(err.find("; original failure: Corvane could not write the automatic backup.\n"), std::string::npos) << err;

    Json status = ok("get_snapshot_status");
    EXPECT_EQ(status["automaticBackupFailure"]["reason"], "Corvane could not write the automatic backup.");
    // The file holds no time, so 42 can only come from the record in memory.
    EXPECT_EQ(status["lastDailyUnix"], 42);
    EXPECT_FALSE(fs::exists(blocked / kSnapshotStateFileName));
    forget_automatic_backup_fallback(blocked);
    // With the record forgotten and no file to read, the status returns to its defaults. That
    // shows the failure above came from memory alone.
    EXPECT_EQ(state_part(ok("get_snapshot_status")), default_status());
}

struct ReplacementCase {
    const char* what;
    // An empty value leaves the saved time alone. A value that holds an empty optional sets the
    // time to null.
    LastDailyReplacement replacement;
    Json expected_last_daily;
};

TEST_F(SnapshotCommands, RecordingAFailureSavesItWithAnOccurrenceIdAndItsLastDailyReplacement)
{
    // The file starts with 1700000000. The first case keeps it, the second clears it although the
    // argument looks empty, and the third puts 1600000000 in its place.
    const ReplacementCase cases[] = {
        {"no replacement", std::nullopt, 1700000000},
        {"replaced by null", std::optional<std::uint64_t>(), nullptr},
        {"replaced by a time", std::optional<std::uint64_t>(1600000000), 1600000000},
    };
    const std::regex id_form(R"((\d+)-(\d+)-(\d+))");
    // Kept across the cases. They can run within one second in the same process, so the first two
    // parts of the id may be equal and the third must keep the ids apart.
    std::set<std::string> ids;
    for (const auto& c : cases) {
        put_state(kFullState);
        // Taken on both sides of the call, so the recorded time can be checked against a range
        // without a fixed clock.
        std::uint64_t before = unix_time_now();
        record_automatic_backup_failure(home_.data(), "The disk is full. Free some space.", c.replacement);
        std::uint64_t after = unix_time_now();

        Json status = ok("get_snapshot_status");
        EXPECT_EQ(status["lastDailyUnix"], c.expected_last_daily) << c.what;
        const Json& failure = status["automaticBackupFailure"];
        EXPECT_EQ(failure["reason"], "The disk is full. Free some space.") << c.what;
        std::uint64_t at = failure["atUnix"].get<std::uint64_t>();
        EXPECT_TRUE(at >= before && at <= after) << c.what;
        std::smatch parts;
        std::string id = failure["occurrenceId"].get<std::string>();
        ASSERT_TRUE(std::regex_match(id, parts, id_form)) << id;
        EXPECT_EQ(parts[1].str(), std::to_string(at));
        // The middle part is the process id, so processes that record a failure in the same second
        // still get different ids.
        EXPECT_EQ(parts[2].str(), std::to_string(::getpid()));
        EXPECT_TRUE(ids.insert(id).second) << "occurrence ids repeat: " << id;

        // The file holds the same failure; everything else in it stays.
        auto saved = load_snapshot_state(home_.data());
        // Stops the test when the failure is absent, because the next line reads through the
        // optional.
        ASSERT_TRUE(saved.automatic_backup_failure);
        EXPECT_EQ(saved.automatic_backup_failure->occurrence_id, id);
        EXPECT_EQ(saved.migration_alert, parse_snapshot_state(kFullState)->migration_alert);
        EXPECT_EQ(saved.scheduler_enabled, false);
    }
}

TEST_F(SnapshotCommands, TheEffectiveStateTakesTheKeptFailureOverTheFile)
{
    // The inner optional is empty, so the kept record asks for a last daily time of null and not
    // for the file's own value.
    record_automatic_backup_failure(home_.data(), "Kept reason.", std::optional<std::uint64_t>());
    // The file changes afterwards (another writer); the kept failure still wins.
    put_state(kFullState);
    SnapshotState effective = load_effective_snapshot_state(home_.data());
    ASSERT_TRUE(effective.automatic_backup_failure);
    EXPECT_EQ(effective.automatic_backup_failure->reason, "Kept reason.");
    // The file says 1700000000, but the kept record replaces the time together with the failure.
    // The switch and the alert below still come from the file.
    EXPECT_EQ(effective.last_daily_unix, std::nullopt);
    EXPECT_EQ(effective.scheduler_enabled, false);
    EXPECT_EQ(effective.migration_alert, parse_snapshot_state(kFullState)->migration_alert);

    // Once a daily snapshot is recorded the file speaks for itself again.
    forget_automatic_backup_fallback(home_.data());
    EXPECT_EQ(load_effective_snapshot_state(home_.data()), *parse_snapshot_state(kFullState));
}

TEST(SnapshotStatusWithoutDataFolder, ShowsAKeptFailureOrTheFolderError)
{
    // Clears the record that belongs to no folder, which an earlier test in this process might
    // have left.
    forget_automatic_backup_fallback(fs::path());
    const std::expected<fs::path, std::string> unresolved = std::unexpected(std::string("No HOME. Set HOME."));
    // Without a kept record there is nothing to show, so the error from resolving the folder is
    // passed on unchanged.
    EXPECT_EQ(get_snapshot_status(unresolved), std::unexpected(std::string("No HOME. Set HOME.")));

    ::testing::internal::CaptureStderr();
    // No folder is given, so there is no file to save to, and the record goes straight to memory.
    // The message differs from the one for a folder that refuses the write.
    record_automatic_backup_failure(std::nullopt, "The data folder cannot be found.", std::optional<std::uint64_t>(77));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[snapshots] tick: automatic-backup failure is visible only in this process because the app data "
                   "directory could not be resolved: The data folder cannot be found.\n");
    auto status = get_snapshot_status(unresolved);
    ASSERT_TRUE(status.has_value());
    // Taken from the reply and put back into the expected value, because the occurrence id and the
    // time change with each run. The reason is checked on its own.
    Json failure = (*status)["automaticBackupFailure"];
    EXPECT_EQ(failure["reason"], "The data folder cannot be found.");
    EXPECT_EQ(*status, with(default_status(), {{"lastDailyUnix", 77},
                                               {"automaticBackupFailure", failure},
                                               {"totalBytes", 0},
                                               {"snapshotDir", ""}}));

    ::testing::internal::CaptureStderr();
    record_automatic_backup_failure(std::nullopt, "Again.");
    ::testing::internal::GetCapturedStderr();
    // The second record gives no replacement, and there is no file to fall back on. The 77 of the
    // first record is not carried over, so the time is null.
    EXPECT_EQ((*get_snapshot_status(unresolved))["lastDailyUnix"], nullptr);

    // A recorded daily snapshot in any folder drops the unresolved folder's record.
    forget_automatic_backup_fallback("/some/data/folder");
    EXPECT_FALSE(get_snapshot_status(unresolved).has_value());
}

TEST_F(SnapshotCommands, ListsRestorableSnapshotsNewestFirstAndSkipsTheRest)
{
    {
        auto live = lock_selected_database(*state_, false);
        ASSERT_TRUE(live.has_value());
        // The rows go in before the snapshot is written, so the counts of 3 students and 1 session
        // can be expected from the file. The hold on the live database ends with the block.
        testing::exec_ok(live->connection(),
                         "INSERT INTO students (id, name) VALUES ('s1', 'Ada'), ('s2', 'Ben'), ('s3', 'Cy');"
                         "INSERT INTO sessions (id, student_id, student_name, date, method) "
                         "VALUES ('x1', 's1', 'Ada', '2024-01-01', 'ABC');");
    }
    fs::create_directories(snapshots());
    auto written = write_snapshot(state_->live_path(), snapshots(), SnapshotKind::daily());
    ASSERT_TRUE(written.durable()) << written.failure_text();
    // The stamp is read from the written name, because it depends on the time of the run, and it
    // is reused so that three files share one stamp.
    auto stamp = parse_snapshot_file_name(written.path.filename().string())->stamp;
    // These are copies of one snapshot, so they share its counts and size, and only the name
    // decides class and order. notes.db holds the same valid database but is not named like a
    // snapshot, so it must not be listed.
    for (const std::string& name : {"manual-" + stamp + ".db", "prerestore-" + stamp + ".db",
                                    std::string("premigration-v12-20200101T000000Z.db"), std::string("notes.db")})
        fs::copy_file(written.path, snapshots() / name);
    // Not restorable: another computer's key, an empty file, and no database at all.
    {
        Connection foreign = testing::open_test_database(snapshots() / "daily-20990101T000000Z.db", 0x11);
        // SQLite does not write the file until something is stored, so this table makes it a real
        // encrypted database and not an empty file.
        testing::exec_ok(foreign, "CREATE TABLE schema_version (version INTEGER)");
    }
    // The stamps of the unusable files lie far in the future, so they would head the list if they
    // were not skipped.
    write_file(snapshots() / "manual-20990101T000001Z.db", "");
    write_file(snapshots() / "daily-20980101T000000Z.db", "plain text, not a database");

    ::testing::internal::CaptureStderr();
    Json listed = ok("list_snapshots");
    std::string err = ::testing::internal::GetCapturedStderr();

    // Builds the expected entry from the name, class and stamp. The class is not the prefix of the
    // file name: prerestore- is reported as preRestore and premigration- as preMigration.
    auto entry = [&](const std::string& name, const std::string& cls, const std::string& at) {
        return Json{{"fileName", name},  {"class", cls},        {"timestamp", at},
                    {"studentCount", 3}, {"sessionCount", 1},   {"schemaVersion", 57},
                    {"sizeBytes", fs::file_size(snapshots() / name)}};
    };
    // Equal stamps are listed by file name.
    EXPECT_EQ(listed, Json::array({entry("daily-" + stamp + ".db", "daily", stamp),
                                   entry("manual-" + stamp + ".db", "manual", stamp),
                                   entry("prerestore-" + stamp + ".db", "preRestore", stamp),
                                   entry("premigration-v12-20200101T000000Z.db", "preMigration", "20200101T000000Z")}));
    for (const char* skipped : {"[snapshots] skipping unrestorable snapshot daily-20990101T000000Z.db: Cannot open database: ",
                                "[snapshots] skipping unrestorable snapshot manual-20990101T000001Z.db: Backup file is empty.\n",
                                "[snapshots] skipping unrestorable snapshot daily-20980101T000000Z.db: "})
        EXPECT_NE(err.find(skipped), std::string::npos) << skipped << "\nin:\n" << err;
    // A file whose name is not a snapshot name is passed over in silence. Only files that look
    // like snapshots earn a skip message.
    EXPECT_EQ(err.find("notes.db"), std::string::npos) << err;
    // The skipped files stay where they are and still count in the total.
    EXPECT_TRUE(fs::exists(snapshots() / "daily-20990101T000000Z.db"));
    // Added up from the names and sizes on disk, so the unusable files are in the sum and notes.db
    // is not.
    std::uint64_t total = 0;
    for (const auto& file : fs::directory_iterator(snapshots()))
        if (parse_snapshot_file_name(file.path().filename().string())) total += fs::file_size(file.path());
    EXPECT_EQ(ok("get_snapshot_status")["totalBytes"], total);
}

// A snapshot is checked once while it stays the same file: its bytes are not
// read again for the list until its size, inode, modification time or
// status-change time changes.
TEST_F(SnapshotCommands, ASnapshotIsCheckedOnceWhileItStaysTheSameFile)
{
    fs::create_directories(snapshots());
    auto written = write_snapshot(state_->live_path(), snapshots(), SnapshotKind::manual());
    ASSERT_TRUE(written.durable()) << written.failure_text();
    const std::string name = written.path.filename().string();
    // The count covers the whole process, so later values are compared with this starting point.
    const std::size_t checks_before = backup_checks_run();
    EXPECT_EQ(listed_names(), std::vector<std::string>{name});
    EXPECT_EQ(backup_checks_run(), checks_before + 1);
    EXPECT_EQ(listed_names(), std::vector<std::string>{name});
    // The second listing gives the same name, but the count has not moved, so the summary came
    // from the earlier check.
    EXPECT_EQ(backup_checks_run(), checks_before + 1);

    // The same bytes count spoiled in place, the modification time put back:
    // the system moved the status-change time, so the file is checked again
    // and refused.
    struct stat before;
    ASSERT_EQ(::stat(written.path.c_str(), &before), 0);
    const auto identity = file_identity(written.path);
    // Writes exactly as many bytes as before, so the size cannot give the change away.
    write_file(written.path, std::string(static_cast<std::size_t>(before.st_size), 'x'));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Access and modification times can be set by a caller, but the status-change time cannot:
    // this call itself moves it to the present.
    ASSERT_EQ(::utimensat(AT_FDCWD, written.path.c_str(), times, 0), 0);
    // Guards the test itself. If the identity had stayed equal, the listing below could not be
    // expected to check the file again.
    ASSERT_NE(file_identity(written.path), identity);
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    EXPECT_EQ(backup_checks_run(), checks_before + 2);
}

// What a later launch may take from the checks kept beside the snapshots, and
// what it must check again. Each case starts from a listing that checked and
// kept the snapshot, changes one thing, forgets what this process holds (as
// a new launch does) and lists again.
struct RelaunchCase {
    const char* what;
    // Receives the snapshot and the file of kept checks. It runs after the first listing has
    // stored a check and before the process forgets what it holds.
    std::function<void(const fs::path& snapshot, const fs::path& checks_file)> change;
    bool checked_again;
    bool listed;
};

TEST_F(SnapshotCommands, KeptChecksServeALaterLaunchOnlyForTheSameFilesUnderTheSameKey)
{
    // Two students in the live database give each snapshot a true count of 2, which the cases
    // below try to pass off as 9.
    run_on_live_ok("INSERT INTO students (id, name) VALUES ('s1', 'Ada'), ('s2', 'Ben');");
    fs::create_directories(snapshots());
    // Replaces the content with the same number of bytes and puts both settable times back,
    // leaving the status-change time as the trace.
    auto spoil_keeping_times = [](const fs::path& snapshot) {
        struct stat before;
        ASSERT_EQ(::stat(snapshot.c_str(), &before), 0);
        write_file(snapshot, std::string(static_cast<std::size_t>(before.st_size), 'x'));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, snapshot.c_str(), times, 0), 0);
    };
    const RelaunchCase cases[] = {
        {"nothing changed", [](const fs::path&, const fs::path&) {}, false, true},
        {"spoiled in place with its modification time put back", [&](const fs::path& snapshot, const fs::path&) {
             spoil_keeping_times(snapshot);
         }, true, false},
        {"swapped for a damaged file of the same size and times", [&](const fs::path& snapshot, const fs::path&) {
             // The damaged copy is prepared under a name that is not a snapshot name and then
             // renamed over the original. Size and modification time agree with the original, so
             // the inode and the status-change time have to show the swap.
             const fs::path other = path_with_suffix(snapshot, ".other");
             fs::copy_file(snapshot, other);
             spoil_keeping_times(other);
             struct stat original;
             ASSERT_EQ(::stat(snapshot.c_str(), &original), 0);
             const struct timespec times[2] = {original.st_atim, original.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
             fs::rename(other, snapshot);
         }, true, false},
        {"a write-ahead log with content beside it", [](const fs::path& snapshot, const fs::path&) {
             // The snapshot file itself is unchanged, but content in a write-ahead log can alter
             // what a database reads as. The kept check is therefore not used, and the new check
             // still accepts the file.
             write_file(path_with_suffix(snapshot, "-wal"), std::string(64, 'w'));
         }, true, true},
        {"the kept counts edited by hand", [](const fs::path&, const fs::path& checks_file) {
             std::string text = read_file(checks_file);
             const auto at = text.find("\"students\":2");
             ASSERT_NE(at, std::string::npos) << text;
             // Turns the stored count of 2 into 9 and leaves the rest of the text alone. The
             // listing must check the file again and report 2.
             text.replace(at, std::string("\"students\":2").size(), "\"students\":9");
             write_file(checks_file, text);
         }, true, true},
        {"the checks sealed under another key", [&](const fs::path& snapshot, const fs::path&) {
             // Saved first, because the steps below replace the cached key while a false check
             // with counts of 9 is stored under another one. The original key is put back at the
             // end, or the snapshot could not be opened in the listing.
             const DatabaseKey ours = *cached_database_key();
             DatabaseKey other;
             other.bytes().fill(0x42);
             set_cached_database_key(other);
             remember_backup_check(snapshot, BackupSummary{57, 9, 9});
             set_cached_database_key(ours);
         }, true, true},
    };
    for (const auto& c : cases) {
        // Also removes the kept checks and any file a case left behind, so each case starts with
        // one new snapshot and no history.
        for (const auto& entry : fs::directory_iterator(snapshots())) fs::remove(entry.path());
        auto written = write_snapshot(state_->live_path(), snapshots(), SnapshotKind::manual());
        ASSERT_TRUE(written.durable()) << written.failure_text();
        const std::string name = written.path.filename().string();
        const fs::path checks_file = snapshots() / kSnapshotChecksFileName;
        // This listing checks the snapshot and writes the kept check that the case then tries to
        // misuse.
        EXPECT_EQ(listed_names(), std::vector<std::string>{name}) << c.what;
        ASSERT_TRUE(fs::exists(checks_file)) << c.what;
        // The file of kept checks can be read and written by its owner, and no other permission
        // bit is set.
        EXPECT_EQ((fs::status(checks_file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write)
            << c.what;

        c.change(written.path, checks_file);
        // Comes after the change, so the next listing has only the file on disk to go by, as in a
        // new process.
        forget_kept_backup_checks();
        const std::size_t checks_before = backup_checks_run();
        Json listed = listed_entries();
        // Counts the checks of the second listing alone: one when the kept check had to be
        // refused, none when it could be used.
        EXPECT_EQ(backup_checks_run() - checks_before, c.checked_again ? 1u : 0u) << c.what;
        ASSERT_EQ(listed.size(), c.listed ? 1u : 0u) << c.what << ": " << listed.dump();
        if (c.listed) EXPECT_EQ(listed[0]["studentCount"], 2) << c.what << ": the counts of the file itself";
    }

    // The checks of a snapshot that is gone are dropped from the file.
    for (const auto& entry : fs::directory_iterator(snapshots()))
        if (parse_snapshot_file_name(entry.path().filename().string())) fs::remove(entry.path());
    // Besides answering an empty list, this call brings the kept checks up to date, which the next
    // line looks for in the file.
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    EXPECT_EQ(read_file(snapshots() / kSnapshotChecksFileName).find("manual-"), std::string::npos);
}

// A snapshot written and checked by Back up now is listed by a later launch
// without a check of its own.
TEST_F(SnapshotCommands, ASnapshotCheckedWhenItWasWrittenIsNotCheckedByALaterLaunch)
{
    ok("create_snapshot_now");
    // Drops what the command left in memory, so the listing depends on what was saved to disk when
    // the snapshot was made.
    forget_kept_backup_checks();
    const std::size_t checks_before = backup_checks_run();
    EXPECT_EQ(listed_names().size(), 1u);
    EXPECT_EQ(backup_checks_run(), checks_before);
}

// The list a screen shows at once opens no snapshot: what an earlier
// listing (or the writer) checked comes with its counts, what nobody checked
// yet comes marked unchecked with its name, kind, stamp and size, and what
// failed its check in this process is left out, as the checked list leaves
// it out. A file changed since its check is unchecked again.
TEST_F(SnapshotCommands, TheListAtOnceOpensNothingAndMarksWhatIsNotCheckedYet)
{
    fs::create_directories(snapshots());
    auto written = write_snapshot(state_->live_path(), snapshots(), SnapshotKind::pre_restore());
    ASSERT_TRUE(written.durable()) << written.failure_text();
    const std::string restored = written.path.filename().string();
    const std::string stamp = parse_snapshot_file_name(restored)->stamp;
    const std::string manual = "manual-" + stamp + ".db";
    // The copy has the same bytes but is a different file, so it needs a check of its own.
    fs::copy_file(written.path, snapshots() / manual);
    const std::string empty = "daily-20990101T000000Z.db";
    // An empty file has a valid snapshot name but cannot pass a check, so it shows how a file
    // moves from unchecked to left out.
    write_file(snapshots() / empty, "");

    const auto size = [&](const std::string& name) { return fs::file_size(snapshots() / name); };
    // Counts and schema version are null and not zero, since zero would read as a checked, empty
    // database. Name, class, stamp and size are known without opening the file.
    const auto unchecked = [&](const std::string& name, const char* cls, const std::string& at) {
        return Json{{"fileName", name},         {"class", cls},           {"timestamp", at},       {"studentCount", nullptr},
                    {"sessionCount", nullptr}, {"schemaVersion", nullptr}, {"sizeBytes", size(name)}, {"checked", false}};
    };
    const auto checked = [&](const std::string& name, const char* cls) {
        return Json{{"fileName", name},  {"class", cls},          {"timestamp", stamp},      {"studentCount", 0},
                    {"sessionCount", 0}, {"schemaVersion", 57},   {"sizeBytes", size(name)}, {"checked", true}};
    };
    const Json at_once = Json{{"atOnce", true}};

    std::size_t checks_before = backup_checks_run();
    // The empty file comes first because its stamp is the newest. The other two share a stamp, so
    // their names decide, and manual comes before prerestore.
    EXPECT_EQ(ok("list_snapshots", at_once),
              Json::array({unchecked(empty, "daily", "20990101T000000Z"), unchecked(manual, "manual", stamp),
                           unchecked(restored, "preRestore", stamp)}));
    EXPECT_EQ(backup_checks_run(), checks_before) << "the list at once checked a snapshot";

    // The checked list checks all three; the list at once then knows them.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{manual, restored}));
    // Three files were checked although two are listed, since the empty one also had to be
    // examined before it could be left out.
    EXPECT_EQ(backup_checks_run(), checks_before + 3);
    checks_before = backup_checks_run();
    // The two good files now carry counts, and the empty one is gone because its failed check is
    // remembered. The starting count was taken again just before, so this call can be shown to
    // check nothing.
    EXPECT_EQ(ok("list_snapshots", at_once), Json::array({checked(manual, "manual"), checked(restored, "preRestore")}));

    // Changed since its check: the list at once no longer vouches for it.
    write_file(snapshots() / manual, read_file(snapshots() / manual) + std::string(4096, '\0'));
    Json after = ok("list_snapshots", at_once);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["fileName"], manual);
    // The added 4096 bytes change the size, so the stored check no longer fits the file. It is
    // marked unchecked and not dropped, because nothing has found it bad.
    EXPECT_EQ(after[0]["checked"], false);
    EXPECT_EQ(after[1], checked(restored, "preRestore"));
    // An empty file that fills later is no longer the file that failed.
    write_file(snapshots() / empty, read_file(written.path));
    // The failure belonged to the empty file. With new content it counts as not yet checked and
    // returns to the top of the list.
    EXPECT_EQ(ok("list_snapshots", at_once)[0]["fileName"], empty);
    EXPECT_EQ(backup_checks_run(), checks_before);
}

// Listings that ask at the same time for the same new snapshot share its
// check: its bytes are read and decrypted once.
TEST_F(SnapshotCommands, ListingsAtTheSameTimeCheckANewSnapshotOnce)
{
    // About 400,000 characters of names make the check take longer, which gives the threads a
    // better chance of overlapping.
    for (int i = 0; i < 200; ++i)
        run_on_live_ok(fmt::format("INSERT INTO students (id, name) VALUES ('s{}', '{}')", i, std::string(2000, 'n')));
    fs::create_directories(snapshots());
    auto written = write_snapshot(state_->live_path(), snapshots(), SnapshotKind::pre_restore());
    ASSERT_TRUE(written.durable()) << written.failure_text();
    const std::size_t checks_before = backup_checks_run();
    constexpr int kListings = 6;
    // The count equals the number of threads, so none of them passes before the last one has
    // arrived.
    std::latch start(kListings);
    // Sized in advance, so each thread writes to its own element without a lock and the vector
    // never moves. The initial error would show up if a thread did not run.
    std::vector<std::expected<BackupSummary, std::string>> found(kListings, std::unexpected(std::string("not run")));
    {
        // The threads join when this block ends, so the count and the results below are read after
        // the last one has finished.
        std::vector<std::jthread> listings;
        for (int i = 0; i < kListings; ++i)
            listings.emplace_back([&, i] {
                start.arrive_and_wait();
                found[i] = checked_backup_summary(written.path);
            });
    }
    // Six callers add one check, so the others were given its result, and the loop below confirms
    // that each received the full summary.
    EXPECT_EQ(backup_checks_run(), checks_before + 1);
    for (const auto& summary : found) {
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->students, 200);
    }
}

TEST_F(SnapshotCommands, ListingCreatesAMissingFolderAndAnswersAnEmptyList)
{
    fs::remove_all(snapshots());
    EXPECT_EQ(ok("list_snapshots"), Json::array());
    // The list has to create the folder in order to answer, unlike the status, which leaves a
    // missing folder alone.
    EXPECT_TRUE(fs::is_directory(snapshots()));
    // Many calls in a row: each task's frames are made and freed cleanly.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ok("list_snapshots"), Json::array());
}

} // namespace
} // namespace corvane::db
