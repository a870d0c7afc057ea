// Backups and snapshot exports against a real data folder with SQLCipher
// files on disk: the passphrase and path rules, the copy that opens only with
// the passphrase, the destination left as it was when a step fails, the
// manual snapshot and its wait for a restore, and the commands through the
// real dispatcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/log_setup.h"
#include "db/backup_commands.h"
#include "db/open_connection.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"
#include "db/tests/open_state_support.h"
#include "exports/export_save.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Twelve code points that take two bytes each.
const std::string kTwelveCyrillic = "абвгдеёжзийк";

// A length check on bytes would accept the eleven Cyrillic letters, which is why both sides of the
// limit are tried in ASCII and in two-byte letters. The check must also empty the caller's own
// SecretText when it refuses it.
TEST(BackupPassphrase, CountsCodePointsAndWipesARejectedOne)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"elevenchars", false},
        {"twelve chars", true},
        {kTwelveCyrillic.substr(0, kTwelveCyrillic.size() - 2), false}, // 11 code points, 22 bytes
        {kTwelveCyrillic, true},
    };
    for (const auto& c : cases) {
        SecretText secret(c.text);
        auto checked = check_backup_passphrase(secret);
        EXPECT_EQ(checked.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(checked.error(), "Use a passphrase of at least 12 characters.");
            EXPECT_TRUE(secret.empty()) << "a rejected passphrase is kept";
        }
    }
}

TEST(SnapshotFileName, RefusesSeparatorsAndForeignNames)
{
    // Behind the "../" stands a well-formed snapshot name, so it is the separator that gets this
    // one refused. The backslash counts as a separator too, although Unix allows it in file names.
    EXPECT_EQ(check_snapshot_file_name("../daily-20240101T120000Z.db").error(), "Invalid snapshot name.");
    EXPECT_EQ(check_snapshot_file_name("a\\b.db").error(), "Invalid snapshot name.");
    // Passes the separator rule and fails the naming rule, which has its own error text.
    EXPECT_EQ(check_snapshot_file_name("notes.db").error(), "Not a managed snapshot.");
    EXPECT_TRUE(check_snapshot_file_name("daily-20240101T120000Z.db").has_value());
}

// Gives each test a live database with two students and a destination folder outside the data
// folder. A test must call admit() on a path before backup() may write there, which plays the part
// of the save dialog.
class BackupCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        state_ = std::shared_ptr<DbState>(std::move(state));
        testing::run_on_live(*state_, "INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');");
        fs::create_directories(out_);
        // Looks into admitted_ at the time of the call, so paths admitted after SetUp count as
        // well.
        chosen_ = [this](const std::string& path) { return admitted_.contains(path); };
    }

    // The default passphrase has 21 characters, well over the minimum of 12, so tests that leave
    // it out are not about the passphrase rule.
    std::expected<void, std::string> backup(const fs::path& path, const std::string& passphrase = "correct horse battery")
    {
        return backup_database(*state_, path.string(), SecretText(passphrase), "com.corvane.app", chosen_);
    }
    void admit(const fs::path& path) { admitted_.insert(path.string()); }

    // The students of a file opened with the passphrase.
    std::expected<std::int64_t, std::string> students_with(const fs::path& path, const std::string& passphrase)
    {
        // A wrong passphrase may be noticed at the open or at the first page read, so an error
        // from either step is returned to the test.
        auto conn = open_connection(path, OpenMode::ReadOnly, Passphrase{SecretText(passphrase)});
        if (!conn) return std::unexpected(fmt_db_open_error(conn.error()));
        auto n = query_int64(*conn, "SELECT count(*) FROM students");
        if (!n) return std::unexpected(n.error().message);
        return *n;
    }
    // Looks at the two folders themselves and not below them, so a .tmp file inside the snapshots
    // folder would not be listed.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        // Beside the destination, and the private copy in the data folder.
        for (const fs::path& folder : {out_, home_.data()})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename());
        return names;
    }

    // The order of these members matters: out_ is initialised from home_, so home_ must come
    // first. Destruction runs backwards, so the fixture lets go of state_ before keys_ and home_
    // are destroyed.
    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    fs::path out_ = home_.root() / "Documents";
    std::set<std::string> admitted_;
    DestinationChosen chosen_;
};

TEST_F(BackupCommands, TheBackupOpensOnlyWithItsPassphraseAndIsASingleValidFile)
{
    // Quotes and letters outside ASCII reach the library as they are.
    const std::string passphrase = "it's \"quoted\"; — ünïcode ✓";
    fs::path target = out_ / "corvane-backup-20261217-101500.db";
    admit(target);
    ASSERT_TRUE(backup(target, passphrase).has_value());
    // An std::expected that holds an error never equals 2, so a failed open fails this line as
    // well as a wrong count.
    EXPECT_EQ(students_with(target, passphrase), 2);
    EXPECT_FALSE(students_with(target, "another passphrase").has_value());
    // Not with this computer's key.
    auto with_key = open_connection(target, OpenMode::ReadOnly);
    // Either outcome is a refusal: SQLCipher may not notice a wrong key until a page is read, so a
    // successful open alone proves nothing.
    EXPECT_TRUE(!with_key || !query_int64(*with_key, "SELECT count(*) FROM students").has_value());
    auto conn = open_connection(target, OpenMode::ReadOnly, Passphrase{SecretText(passphrase)});
    ASSERT_TRUE(conn);
    // In "delete" mode the database does not depend on a -wal file beside it, so moving this one
    // file moves the whole backup.
    EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(fs::exists(target.string() + "-wal"));
    EXPECT_TRUE(leftovers().empty());
    // It holds every record: the user's alone, whatever the umask allows.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(BackupCommands, RefusalsComeBeforeAnythingIsWritten)
{
    fs::create_directories(out_ / "sub");
    fs::path live = state_->live_path();
    fs::path link = out_ / "link-to-live.db";
    // The link lies in a permitted folder and points at the live database, so the refusal has to
    // come from where it leads and not from its own path.
    fs::create_symlink(live, link);
    struct Case {
        const char* name;
        fs::path path;
        std::string passphrase;
        std::string error;
    };
    const std::string good = "correct horse battery";
    const std::string app_data = "That folder is where Corvane keeps its own records and backups. Choose a different folder.";
    // The first case breaks two rules at once, and the expected text shows that the passphrase is
    // checked before the path. The others use a good passphrase, so that the path alone decides.
    const Case cases[] = {
        {"short passphrase before the path", "/usr/x.db", "short", "Use a passphrase of at least 12 characters."},
        {"a '..' component", out_ / "sub" / ".." / "x.db", good, "Path must not contain '..' components"},
        {"a system folder", "/usr/share/x.db", good, "Cannot use path inside /usr"},
        {"another system folder", "/etc/x.db", good, "Cannot use path inside /etc"},
        {"a missing folder", out_ / "missing" / "x.db", good, "Destination directory does not exist"},
        {"no folder at all", "x.db", good, "Invalid path: no parent directory"},
        {"the data folder", home_.data() / "copy.db", good, app_data},
        {"the live file itself", live, good, app_data},
        {"the live file through a link", link, good, app_data},
        {"a path the save dialog did not offer", out_ / "unoffered.db", good, kDestinationNotChosenText},
    };
    for (const auto& c : cases) {
        // Admitting these paths rules out a refusal for not being chosen, so each must fail on the
        // rule it is named after. The unoffered path is the reverse: it lies in an ordinary,
        // existing folder and lacks just the admission.
        if (c.error != kDestinationNotChosenText) admit(c.path);
        auto result = backup(c.path, c.passphrase);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(out_ / "unoffered.db"));
    // A refused backup must not create the missing destination folder on its way either.
    EXPECT_FALSE(fs::exists(out_ / "missing"));
    EXPECT_TRUE(leftovers().empty());
}

// Calls write_passphrase_copy directly, without the passphrase and path rules of backup_database,
// and makes it fail at two different steps. After both, the old destination must be unchanged and
// no .tmp file may remain.
TEST_F(BackupCommands, AFailedCopyLeavesTheOldFileAndNoStagingFile)
{
    fs::path target = out_ / "backup.db";
    testing::write_file(target, "the previous backup");
    // A source that is no database of this computer cannot be re-keyed.
    fs::path source = out_ / "plain.bin";
    // These bytes can be read and copied like those of a real file, so the failure comes later,
    // when the copy is opened as a database.
    testing::write_file(source, std::string(8192, 'x'));
    auto result = write_passphrase_copy(source, home_.data(), target, SecretText("correct horse battery"));
    ASSERT_FALSE(result.has_value());
    // rfind with position 0 can match at the very start alone, so this tests the prefix and leaves
    // the rest of the text free.
    EXPECT_EQ(result.error().rfind("Cannot open the copy to encrypt it: ", 0), 0u) << result.error();
    EXPECT_EQ(testing::read_file(target), "the previous backup");
    EXPECT_TRUE(leftovers().empty());

    // With no source at all the failure comes one step earlier, at reading, as the different
    // prefix shows.
    auto missing = write_passphrase_copy(out_ / "absent.db", home_.data(), target, SecretText("correct horse battery"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("Failed to read the database: ", 0), 0u) << missing.error();
    EXPECT_EQ(testing::read_file(target), "the previous backup");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(BackupCommands, AnExistingBackupIsReplacedByTheCompleteNewOne)
{
    fs::path target = out_ / "backup.db";
    // This text is no database, so the count of 2 below can come from the new backup alone.
    testing::write_file(target, "the previous backup");
    admit(target);
    ASSERT_TRUE(backup(target).has_value());
    EXPECT_EQ(students_with(target, "correct horse battery"), 2);
}

TEST_F(BackupCommands, ASnapshotIsExportedUnderAPassphrase)
{
    ASSERT_TRUE(create_snapshot_now(*state_, home_.data()).has_value());
    auto listed = utf8_folder_entries(home_.data() / "snapshots");
    ASSERT_TRUE(listed);
    std::string manual;
    // The rest of a manual snapshot's name is not known to the test, so the file is found by its
    // prefix and extension.
    for (const auto& p : *listed)
        if (p.filename().string().starts_with("manual-") && p.extension() == ".db") manual = p.filename();
    ASSERT_FALSE(manual.empty());
    // Validation opens the file with this computer's key, which shows that the snapshot itself is
    // not under a passphrase; the export below adds one.
    EXPECT_TRUE(validate_backup_file(home_.data() / "snapshots" / manual).has_value());

    fs::path target = out_ / "exported.db";
    admit(target);
    // kTwelveCyrillic is exactly at the minimum of 12 code points, so the limit is also tried
    // through the export.
    auto exported = export_snapshot(home_.data(), manual, target.string(), SecretText(kTwelveCyrillic), "com.corvane.app", chosen_);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(students_with(target, kTwelveCyrillic), 2);

    EXPECT_EQ(export_snapshot(home_.data(), "notes.db", target.string(), SecretText(kTwelveCyrillic), "com.corvane.app", chosen_).error(),
              "Not a managed snapshot.");
    // A well-formed name without a file passes the name check and fails on reading, so the text
    // carries the export's prefix in front of the copy's own.
    auto absent = export_snapshot(home_.data(), "daily-20200101T000000Z.db", target.string(), SecretText(kTwelveCyrillic),
                                  "com.corvane.app", chosen_);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().rfind("Failed to export snapshot: Failed to read the database: ", 0), 0u) << absent.error();
    // Both failed exports named the same target, so the file from the successful one must still
    // open and hold its two students.
    EXPECT_EQ(students_with(target, kTwelveCyrillic), 2) << "the earlier export was damaged";
}

TEST_F(BackupCommands, AManualSnapshotWaitsForARestoreThatIsBeingInstalled)
{
    // Takes the lock exclusively, as a restore does while it installs its file;
    // create_snapshot_now must wait for it on the other thread.
    std::unique_lock restore(state_->restore_lock());
    std::atomic<bool> done = false;
    std::thread snapshot([&] {
        EXPECT_TRUE(create_snapshot_now(*state_, home_.data()).has_value());
        done = true;
    });
    // Gives the thread time to finish if it did not wait. A slow machine cannot make the next
    // check fail, because done stays false until the snapshot has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    // Must come before the join: the thread needs this lock to finish, and joining first would
    // block both for ever.
    restore.unlock();
    snapshot.join();
    EXPECT_TRUE(done.load());
}

TEST_F(BackupCommands, TheCommandsAnswerThroughTheDispatcherWithDialogChosenPathsOnly)
{
    testing::CommandHarness harness;
    harness.states.manage(state_);
    // Here the choice of paths comes from this state's scope. The fixture's admitted_ set plays no
    // part in calls made through the harness.
    auto saving = std::make_shared<exports::ExportSaveState>(nullptr);
    harness.states.manage(saving);
    fs::path target = out_ / "through-the-window.db";

    auto refused = harness.call("backup_database", Json{{"path", target.string()}, {"passphrase", "correct horse battery"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json(kDestinationNotChosenText));
    EXPECT_FALSE(fs::exists(target));

    // The second call is the same as the refused one, so this admission is the one thing that can
    // change the answer.
    saving->scope.admit(target.string());
    auto saved = harness.call("backup_database", Json{{"path", target.string()}, {"passphrase", "correct horse battery"}});
    EXPECT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(students_with(target, "correct horse battery"), 2);

    auto manual = harness.call("create_snapshot_now");
    EXPECT_TRUE(manual.ok) << manual.value.dump();
    // "x" is no managed snapshot name either, so the passphrase error shows that the passphrase is
    // checked first here too.
    auto short_one = harness.call("export_snapshot", Json{{"fileName", "x"}, {"destPath", target.string()}, {"passphrase", "short"}});
    EXPECT_EQ(short_one.value, Json("Use a passphrase of at least 12 characters."));
}

TEST_F(BackupCommands, CopiesThatAKilledBackupOfAnEarlierVersionLeftAreSwept)
{
    // Pids of processes that cannot exist, and one of this process.
    const std::string ours = fmt::format("running.db.{}.4.tmp", ::getpid());
    // The first two must go: a .db name followed by a dead pid, a number and .tmp. The second
    // belongs to another backup name, so the sweep is not limited to the current target. The other
    // three stay: one is not a copy of a .db file, one has "x" for a pid, and one belongs to this
    // running process.
    for (const std::string& name : {std::string("backup.db.999999999.3.tmp"), std::string("corvane-backup.db.4194305.0.tmp"),
                                     std::string("notes.txt.999999999.1.tmp"), std::string("backup.db.x.1.tmp"), ours})
        testing::write_file(out_ / name, "part of a copy");
    fs::path target = out_ / "backup.db";
    admit(target);
    // No separate clean-up is called; the sweep happens as part of an ordinary successful backup.
    ASSERT_TRUE(backup(target).has_value());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out_)) left.push_back(entry.path().filename());
    // A directory iterator gives no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept{"backup.db", "backup.db.x.1.tmp", "notes.txt.999999999.1.tmp", ours};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

// A page of the live file overwritten with zeros, as a failing disk leaves
// it: "Back up now" and a backup to a file say the database is damaged and
// what to do, and the log keeps the database's own error.
TEST_F(BackupCommands, ADamagedDatabaseIsReportedWithWhatToDoAndLogged)
{
    // Each of the 300 rows carries 4000 hex characters, about 1.2 MB together, so the middle of
    // the file falls among them. The truncating checkpoint then moves everything out of the WAL;
    // otherwise an intact copy of the page there could hide the damage.
    testing::run_on_live(*state_,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                         "INSERT INTO sessions (id, student_id, student_name, date, method, session_notes) "
                         "SELECT 'bulk-' || i, 's1', 'Ann', '2024-01-01', 'FREQUENCY', hex(randomblob(2000)) FROM n;"
                         "PRAGMA wal_checkpoint(TRUNCATE);");
    const fs::path live = state_->live_path();
    const auto pages = fs::file_size(live) / 4096;
    // Makes sure the file really grew, so that the middle page is far from the first pages, which
    // are needed to open the database.
    ASSERT_GT(pages, 100u);
    {
        int fd = ::open(live.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string zeros(4096, '\0');
        // Dividing before multiplying keeps the offset on a page boundary: with 301 pages, 150 *
        // 4096 = 614400, the start of page 151. Exactly one page is lost and the file keeps its
        // size.
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(pages / 2 * 4096)), 4096);
        ::close(fd);
    }
    const fs::path logs = home_.root() / "logs";
    // Started after the damage is done and stopped before the files are read, so the log covers
    // just the two failing copies.
    ASSERT_TRUE(log::start(log::product_config(logs, "Corvane")));
    auto manual = create_snapshot_now(*state_, home_.data());
    fs::path target = out_ / "backup.db";
    admit(target);
    auto saved = backup(target);
    log::stop();

    ASSERT_FALSE(manual.has_value());
    EXPECT_EQ(manual.error(), kDamagedDatabaseText);
    ASSERT_FALSE(saved.has_value());
    // The backup puts its own prefix before the shared text, while the manual snapshot above
    // returns the text alone.
    EXPECT_EQ(saved.error(), std::string("Failed to copy database: ") + kDamagedDatabaseText);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(leftovers().empty());
    std::string logged;
    // Joins whatever files the logger made, so the test does not depend on their names.
    for (const auto& entry : fs::directory_iterator(logs)) logged += testing::read_file(entry.path());
    // Ends at the colon because the database's own error follows there, and its wording is not
    // fixed by this test.
    EXPECT_NE(logged.find("the database copy stopped on a damaged database file: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("the manual snapshot of"), std::string::npos) << logged;
    EXPECT_NE(logged.find("the copy of a damaged database file fails its quick check"), std::string::npos) << logged;
}

} // namespace
} // namespace corvane::db
