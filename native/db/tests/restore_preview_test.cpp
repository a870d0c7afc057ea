// Restore previews against a real data folder with SQLCipher files on disk:
// staging refuses the live file and its aliases, links, empty and plaintext
// files; a passphrase backup waits for its passphrase under one token; the
// pending restore expires, is cancelled, replaced, and its staged file is
// proven unchanged by identity and digest.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "db/backup_commands.h"
#include "db/query_deadline.h"
#include "db/restore_candidate.h"
#include "db/restore_preview.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"
#include "db/tests/open_state_support.h"
#include "exports/raw_data.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using commands::Json;

using testing::kPassphrase;

// Each test starts with two students in the live database and keyed_, a copy of a snapshot of it
// under this computer's key. The live data is not changed afterwards, so a count of 2 shows that a
// backup could be read, not which file was read.
class RestorePreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        state_ = std::shared_ptr<DbState>(std::move(state));
        testing::run_on_live(*state_, "INSERT INTO students (id, name) VALUES ('s1', 'Ann'), ('s2', 'Bo');");
        fs::create_directories(out_);
        ASSERT_TRUE(create_snapshot_now(*state_, home_.data()).has_value());
        // copy_file throws if its target exists, so a second manual snapshot would fail here
        // instead of silently replacing the first. If none matched, the check after the loop stops
        // the test.
        for (const auto& entry : fs::directory_iterator(home_.data() / "snapshots"))
            if (entry.path().filename().string().starts_with("manual-") && entry.path().extension() == ".db")
                fs::copy_file(entry.path(), keyed_);
        ASSERT_TRUE(fs::exists(keyed_));
    }
    // Pending restores outlive the fixture object, so one left by a test that stopped early has to
    // be dropped here.
    void TearDown() override { clear_pending_restore(); }

    fs::path live() const { return state_->live_path(); }
    std::vector<std::string> staging_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home_.data()))
        {
            std::string name = entry.path().filename();
            // The staged file itself, not the side files an open of it leaves.
            if (name.starts_with(".corvane-restore-source-") && name.find('-', 24) == std::string::npos) names.push_back(name);
        }
        return names;
    }
    // Writes the contents of keyed_ under a passphrase instead of this computer's key, so its
    // preview must ask for the passphrase and then report the same two students.
    fs::path passphrase_backup()
    {
        fs::path target = out_ / "with-passphrase.db";
        auto written = write_passphrase_copy(keyed_, home_.data(), target, SecretText(kPassphrase));
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
        return target;
    }

    // A copy of the keyed backup, changed by `sql` under this computer's key.
    fs::path altered_backup(const std::string& name, const std::string& sql)
    {
        fs::path target = out_ / name;
        fs::copy_file(keyed_, target);
        auto conn = open_connection(target, OpenMode::ReadWriteExisting);
        EXPECT_TRUE(conn.has_value());
        // ASSERT macros cannot be used in a function that returns a value, so the helper records
        // the failure with EXPECT and still returns the path.
        if (!conn) return target;
        auto changed = conn->execute_batch(sql);
        EXPECT_TRUE(changed.has_value()) << (changed ? "" : changed.error().message);
        return target;
    }

    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    fs::path out_ = home_.root() / "Backups";
    fs::path keyed_ = out_ / "keyed.db";
};

TEST_F(RestorePreviewTest, ABackupUnderThisComputersKeyIsPreviewedWithItsCountsAndAToken)
{
    auto preview = preview_restore_source(live(), keyed_);
    ASSERT_TRUE(preview.has_value()) << restore_preview_error(preview.error()).dump();
    EXPECT_EQ(preview->student_count, 2);
    EXPECT_GT(preview->schema_version, 0);
    EXPECT_TRUE(std::regex_match(preview->token, std::regex("[0-9a-f]{32}"))) << preview->token;
    EXPECT_EQ(staging_files().size(), 1u);
    auto json = to_json_value(*preview);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // Counting the keys makes a field added to or dropped from the preview's JSON show up here.
    EXPECT_EQ(keys.size(), 4u);

    // Cancelling with another token leaves it; with its own it goes.
    EXPECT_EQ(cancel_restore("0123456789abcdef0123456789abcdef").error(), kTokenUnknownText);
    // A cancel with an unknown token must not drop somebody else's preview, so the restore is
    // still pending after the error.
    EXPECT_TRUE(restore_pending());
    EXPECT_TRUE(cancel_restore(preview->token).has_value());
    EXPECT_FALSE(restore_pending());
    EXPECT_TRUE(staging_files().empty());
}

// One token lasts through the refusal, a wrong passphrase and the right one, so the user can try
// again without a new preview. Only taking the pending restore uses it up.
TEST_F(RestorePreviewTest, APassphraseBackupWaitsForItsPassphraseUnderOneToken)
{
    fs::path backup = passphrase_backup();
    auto first = preview_restore_source(live(), backup);
    ASSERT_FALSE(first.has_value());
    ASSERT_EQ(first.error().kind, RestoreRefusal::Kind::PassphraseRequired);
    const std::string token = first.error().token;
    Json refusal = restore_preview_error(first.error());
    EXPECT_EQ(refusal["kind"], "passphraseRequired");
    EXPECT_EQ(refusal["token"], token);

    auto wrong = unlock_pending_restore_with_passphrase(token, SecretText("not the passphrase"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, RestoreRefusal::Kind::CannotOpen);
    // The JSON for a wrong passphrase carries no token; the caller goes on with the one from the
    // first refusal.
    EXPECT_FALSE(restore_preview_error(wrong.error()).contains("token"));

    auto right = unlock_pending_restore_with_passphrase(token, SecretText(kPassphrase));
    ASSERT_TRUE(right.has_value()) << restore_preview_error(right.error()).dump();
    EXPECT_EQ(right->token, token);
    EXPECT_EQ(right->student_count, 2);
    auto taken = take_pending_restore(token);
    ASSERT_TRUE(taken.has_value());
    // The taken restore records how it was unlocked, which is what a later confirm has to go by
    // when it opens the staged copy.
    EXPECT_EQ(taken->unlock.kind, RestoreUnlock::Kind::Passphrase);
    // Taken once: the token is used up.
    EXPECT_EQ(take_pending_restore(token).error(), "Restore preview is no longer pending.");
}

// Every source is refused before anything is staged or pending. The links and the candidate lead
// to valid databases, so their refusal comes from what or where the file is and not from its
// contents.
TEST_F(RestorePreviewTest, SourcesThatAreNoSeparateBackupFileAreRefused)
{
    fs::path hard_link = out_ / "hard-link.db";
    // A hard link has a path of its own but the live file's inode, so comparing paths would not
    // reveal it.
    fs::create_hard_link(live(), hard_link);
    fs::path symbolic = out_ / "symbolic.db";
    fs::create_symlink(keyed_, symbolic);
    fs::path candidate = restore_candidate_path(live());
    fs::copy_file(keyed_, candidate);
    fs::path empty = out_ / "empty.db";
    testing::write_file(empty, "");
    const std::string alias = "That restore source is the live Corvane database or one of its working files. Choose a "
                              "separate backup file.";
    struct Case {
        const char* name;
        fs::path source;
        std::string starts;
    };
    std::vector<Case> cases = {
        {"the live file", live(), alias},
        {"a hard link to the live file", hard_link, alias},
        {"the restore candidate", candidate, alias},
        {"a symbolic link", symbolic, "Cannot open restore source (symbolic links are not allowed): "},
        {"a folder", out_, "Restore source must be a regular file."},
        {"an empty file", empty, "Backup file is empty."},
    };
    // Whether a write-ahead log exists depends on what the open connection has written so far, so
    // this case is added only when the file is there.
    if (fs::exists(path_with_suffix(live(), "-wal"))) cases.push_back({"the live write-ahead log", path_with_suffix(live(), "-wal"), alias});
    for (const auto& c : cases) {
        auto result = preview_restore_source(live(), c.source);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, RestoreRefusal::Kind::Other) << c.name;
        EXPECT_EQ(result.error().message.rfind(c.starts, 0), 0u) << c.name << ": " << result.error().message;
        EXPECT_TRUE(staging_files().empty()) << c.name;
        EXPECT_FALSE(restore_pending()) << c.name;
    }
}

TEST_F(RestorePreviewTest, APlaintextDatabaseIsUnencryptedAndAShortFileIsNot)
{
    fs::path plain = out_ / "plain.db";
    {
        // Opened through plain SQLite with no key set, so the file starts with the ordinary SQLite
        // header that marks it as unencrypted.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(plain.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    auto result = preview_restore_source(live(), plain);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RestoreRefusal::Kind::Unencrypted);
    EXPECT_TRUE(staging_files().empty());

    fs::path shorter = out_ / "short.db";
    // These 13 bytes are only the beginning of SQLite's 16-byte header "SQLite format 3" with its
    // closing null. Staging accepts the file because it is not empty, but a partial header must
    // not count as plaintext.
    testing::write_file(shorter, std::string("SQLite format", 13));
    auto staged = stage_restore_source(shorter, live());
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_EQ(staged_file_is_plaintext(*staged), false);
}

// The limit itself is allowed and one byte more is refused, while zero is refused as empty.
// Passing false as the second argument lifts the upper bound, as the last of the four checks
// shows.
TEST_F(RestorePreviewTest, TheSizeRuleAndASourceThatChangesWhileCopied)
{
    EXPECT_EQ(check_backup_size(0, true).error(), "Backup file is empty.");
    EXPECT_TRUE(check_backup_size(kRestoreSizeLimit, true).has_value());
    EXPECT_EQ(check_backup_size(kRestoreSizeLimit + 1, true).error(), "Backup file is too large (> 2 GB).");
    EXPECT_TRUE(check_backup_size(kRestoreSizeLimit + 1, false).has_value());

    // A sparse source one byte past the limit is refused before any copy.
    fs::path huge = out_ / "huge.db";
    {
        int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file with ftruncate sets its size without writing data, so the test can
        // exceed 2 GB without filling the disk.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kRestoreSizeLimit + 1)), 0);
        ::close(fd);
    }
    EXPECT_EQ(stage_restore_source(huge, live()).error(), "Backup file is too large (> 2 GB).");
    EXPECT_TRUE(staging_files().empty());

    fs::path ten = out_ / "ten.bin";
    testing::write_file(ten, "0123456789");
    struct Case {
        std::uint64_t claimed;
        std::string error;
    };
    // The file holds ten bytes and only the claimed size varies. With 9 there is a byte left over,
    // so the source grew; with 11 the data ends early, so it was shortened; with 10 the copy
    // succeeds, shown by the empty error.
    for (const Case& c : {Case{9, "Restore source grew while it was being staged."},
                          Case{11, "Restore source was shortened while it was being staged."}, Case{10, ""}}) {
        int in = ::open(ten.c_str(), O_RDONLY);
        // The copied bytes are not looked at, so they go to the null device; only the result of
        // the size check matters.
        int sink = ::open("/dev/null", O_WRONLY);
        auto digest = copy_with_digest(in, sink, c.claimed);
        ::close(in);
        ::close(sink);
        EXPECT_EQ(digest ? std::string() : digest.error(), c.error) << c.claimed;
    }
}

TEST_F(RestorePreviewTest, ATokenExpiresAfterTenMinutesAndASecondPreviewReplacesTheFirst)
{
    auto first = preview_restore_source(live(), keyed_);
    ASSERT_TRUE(first.has_value());
    auto second = preview_restore_source(live(), keyed_);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first->token, second->token);
    // There is one pending restore at a time: the second preview makes the first token unknown and
    // removes its staged file, so exactly one staged file remains.
    EXPECT_EQ(take_pending_restore(first->token).error(), kTokenUnknownText);
    EXPECT_EQ(staging_files().size(), 1u) << "the first preview's staged file was kept";

    // The time is passed in, so nothing has to wait. 601 seconds is one past the ten minutes, and
    // since it is counted from after the preview it lies beyond the token's lifetime.
    auto later = std::chrono::steady_clock::now() + std::chrono::seconds(601);
    EXPECT_EQ(take_pending_restore(second->token, later).error(), kTokenUnknownText);
    // Finding the token expired also drops the pending restore and deletes its staged file, not
    // just the answer to this call.
    EXPECT_FALSE(restore_pending());
    EXPECT_TRUE(staging_files().empty());
}

// Two checks cover two kinds of change. The identity check notices another file under the same
// name, and the content check notices other bytes in the same file. The first half of the test
// shows that identity alone would let a rewrite through.
TEST_F(RestorePreviewTest, AStagedFileReplacedOrRewrittenAfterThePreviewIsDetected)
{
    auto staged = stage_restore_source(keyed_, live());
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_TRUE(verify_staged_content(*staged).has_value());

    // Rewritten in place: same inode, other bytes.
    {
        int fd = ::open(staged->path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Writes one byte at offset 100 without truncating, so the length stays the same too.
        ASSERT_EQ(::pwrite(fd, "X", 1, 100), 1);
        ::close(fd);
    }
    EXPECT_TRUE(verify_staged_file_unchanged(*staged).has_value());
    EXPECT_EQ(verify_staged_content(*staged).error(), "The staged restore source contents changed after preview.");

    // Replaced: a new file under the same name.
    fs::path replacement = out_ / "replacement";
    fs::copy_file(keyed_, replacement);
    // The rename puts a new inode at the staged path. Its bytes are those of keyed_, the same that
    // were staged at first, so the identity is what gives the replacement away.
    fs::rename(replacement, staged->path());
    EXPECT_EQ(verify_staged_file_unchanged(*staged).error(), "The private restore staging file changed unexpectedly.");
}

// The same steps as the direct calls, but through command names and JSON. The token from the
// failed first call must work in the unlock and in the cancel; the second cancel then gets the
// plain text for an unknown token.
TEST_F(RestorePreviewTest, TheCommandsAnswerThroughTheDispatcher)
{
    testing::CommandHarness harness;
    harness.states.manage(state_);
    fs::path backup = passphrase_backup();
    auto opened = std::make_shared<exports::OpenedFiles>();
    exports::admit_opened_paths(*opened, Json(backup.string()));
    harness.states.manage(opened);
    auto first = harness.call("restore_database", Json{{"path", backup.string()}});
    ASSERT_FALSE(first.ok);
    ASSERT_EQ(first.value["kind"], "passphraseRequired") << first.value.dump();
    std::string token = first.value["token"];
    auto unlocked = harness.call("unlock_pending_restore", Json{{"token", token}, {"passphrase", kPassphrase}});
    ASSERT_TRUE(unlocked.ok) << unlocked.value.dump();
    EXPECT_EQ(unlocked.value["token"], token);
    EXPECT_EQ(unlocked.value["studentCount"], 2);
    auto cancelled = harness.call("cancel_restore", Json{{"token", token}});
    EXPECT_TRUE(cancelled.ok) << cancelled.value.dump();
    auto again = harness.call("cancel_restore", Json{{"token", token}});
    EXPECT_EQ(again.value, Json(kTokenUnknownText));
}

// A backup whose schema holds anything the migrations do not make is refused
// at the preview, before a token exists, and again by the candidate's
// preparation, before anything could be installed.
TEST_F(RestorePreviewTest, ABackupWithSchemaObjectsOfItsOwnIsRefused)
{
    // The shared ending of the messages. Each expected text is "This backup ", the case's detail
    // and this, and it is compared whole, so any change of wording has to be made here as well.
    const std::string stopped = ", so the restore was stopped. Your current database has NOT been changed. The backup "
                                "file may be corrupt or tampered with; choose a different backup.";
    struct Case {
        const char* name;
        const char* sql;
        std::string detail;
    };
    // The cases cover objects that were added, one that was dropped, and an index that keeps its
    // name but covers another column, which a comparison of names would miss. The recursive view
    // takes the place of a real table; counting its rows would never end, so the schema has to be
    // checked before the students are counted.
    const Case cases[] = {
        {"trigger", "CREATE TRIGGER wipe AFTER UPDATE ON settings BEGIN DELETE FROM sessions; END;",
         "holds a trigger named 'wipe' that Corvane never makes"},
        {"view", "CREATE VIEW everyone AS SELECT * FROM students;", "holds a view named 'everyone' that Corvane never makes"},
        {"recursive students view",
         "PRAGMA foreign_keys = OFF; DROP TABLE students; CREATE VIEW students AS WITH RECURSIVE r(n) AS (SELECT 1 "
         "UNION ALL SELECT n + 1 FROM r) SELECT n AS id FROM r;",
         "holds a view named 'students' that Corvane never makes"},
        {"table", "CREATE TABLE extra (x TEXT);", "holds a table 'extra' that Corvane does not make at its version"},
        {"index", "CREATE INDEX extra_by_name ON students(name);",
         "holds an index 'extra_by_name' that Corvane does not make at its version"},
        {"changed index", "DROP INDEX idx_sessions_date; CREATE INDEX idx_sessions_date ON sessions(student_id);",
         "defines the index 'idx_sessions_date' differently from Corvane"},
        {"missing index", "DROP INDEX idx_sessions_date;",
         "is missing the index 'idx_sessions_date' that Corvane makes at its version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a file of its own, since copying onto an existing target would fail.
        fs::path backup = altered_backup(std::string(c.name) + ".db", c.sql);
        const std::string expected = "This backup " + c.detail + stopped;
        auto preview = preview_restore_source(live(), backup);
        ASSERT_FALSE(preview.has_value());
        // Comparing the whole object also proves that the refusal carries no token.
        EXPECT_EQ(restore_preview_error(preview.error()), Json({{"kind", "other"}, {"message", expected}}));
        EXPECT_FALSE(restore_pending());
        EXPECT_TRUE(staging_files().empty());

        // The preparation refuses the same file on its own.
        auto staged = stage_restore_source(backup, live());
        ASSERT_TRUE(staged.has_value()) << staged.error();
        const fs::path candidate = restore_candidate_path(live());
        auto prepared = prepare_restore_candidate(*staged, candidate, std::nullopt);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error(), expected);
        // The cases share one candidate path, so the files of this attempt are removed before the
        // next case stages and prepares its own.
        remove_database_file_set(candidate);
    }
    // The unchanged backup still passes.
    EXPECT_TRUE(preview_restore_source(live(), keyed_).has_value());
}

TEST_F(RestorePreviewTest, APipeIsRefusedBeforeItIsOpenedForReading)
{
    // Nothing ever writes to these pipes: opening one for reading in
    // blocking mode would wait for ever.
    const fs::path pipe = out_ / "backup.db";
    // A pipe has a name like a backup's but is no regular file. If the type were checked only
    // after a blocking open, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto refused = preview_restore_source(live(), pipe);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(restore_preview_error(refused.error())["message"], "Restore source must be a regular file.");

    // One where a working file of the restore would be.
    ASSERT_EQ(::mkfifo(restore_candidate_path(live()).c_str(), 0600), 0);
    // The source is a good backup this time. The refusal comes from the alias check, which looks
    // at the restore's working paths as well and must not block on a pipe found there.
    auto beside = preview_restore_source(live(), keyed_);
    ASSERT_FALSE(beside.has_value());
    EXPECT_EQ(restore_preview_error(beside.error())["message"],
              "Cannot verify restore source alias safety: Restore source must be a regular file.");
    EXPECT_TRUE(staging_files().empty());
}

TEST_F(RestorePreviewTest, EveryQueryOnARestoreSourceStopsAtItsDeadline)
{
    // Past the schema check (which would refuse it first), counting the
    // students of this file never ends.
    fs::path endless = altered_backup(
        "endless.db", "PRAGMA foreign_keys = OFF; DROP TABLE students; CREATE VIEW students AS WITH RECURSIVE r(n) AS "
                      "(SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS id FROM r;");
    // The file is opened directly, because a preview would refuse its schema and the endless count
    // would not be reached.
    auto conn = open_connection(endless, OpenMode::ReadOnly);
    ASSERT_TRUE(conn.has_value());
    {
        QueryDeadline bound(*conn, std::chrono::milliseconds(200));
        auto summary = validate_backup_database(*conn);
        ASSERT_FALSE(summary.has_value());
        // Checked inside the scope, while the deadline still exists. Once it has expired, explain
        // gives the text for a stopped check in place of SQLite's own error; with time left, as in
        // the one-hour case below, it returns the message unchanged.
        EXPECT_TRUE(bound.expired());
        EXPECT_EQ(bound.explain(summary.error()), kRestoreCheckStoppedText);
    }
    // The bound ends with its scope: the connection answers again.
    EXPECT_EQ(query_int64(*conn, "SELECT COUNT(*) FROM sessions").value_or(-1), 0);
    // A failure before the deadline keeps its own text.
    QueryDeadline unhurried(*conn, std::chrono::hours(1));
    EXPECT_EQ(unhurried.explain("Backup file is empty."), "Backup file is empty.");
    // The allowance grows with the file.
    EXPECT_LT(restore_query_limit(1 << 20), restore_query_limit(std::uint64_t{2} << 30));
}

TEST_F(RestorePreviewTest, OnlyAFileTheOpenPanelHandedOutIsCopied)
{
    // A file outside the data folder that the page names but no panel offered.
    fs::path system_file = out_ / "not-offered.db";
    // The copy is a valid backup that would pass a preview, so the refusal can only come from the
    // path not having been offered.
    fs::copy_file(keyed_, system_file);
    // Runs once with no list of opened files managed at all and once with a list that holds
    // another file. Both must give the same refusal, so an absent list does not mean that any path
    // is allowed.
    for (bool with_panel : {false, true}) {
        SCOPED_TRACE(with_panel ? "a panel offered another file" : "no panel runs");
        testing::CommandHarness harness;
        harness.states.manage(state_);
        if (with_panel) {
            auto opened = std::make_shared<exports::OpenedFiles>();
            exports::admit_opened_paths(*opened, Json(keyed_.string()));
            harness.states.manage(opened);
        }
        auto refused = harness.call("restore_database", Json{{"path", system_file.string()}});
        ASSERT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, Json({{"kind", "other"}, {"message", kRestoreSourceNotChosenText}}));
        EXPECT_TRUE(staging_files().empty());
        EXPECT_FALSE(restore_pending());
    }
    // The same file through a link to its folder is the file the panel gave.
    auto opened = std::make_shared<exports::OpenedFiles>();
    exports::admit_opened_paths(*opened, Json(system_file.string()));
    // The link is to the folder, so the last part of the path is still a regular file; a link in
    // that place is refused by an earlier test. The path differs in spelling from the admitted
    // one, so comparing the two as text would refuse it.
    fs::create_directory_symlink(out_, home_.root() / "linked");
    testing::CommandHarness harness;
    harness.states.manage(state_);
    harness.states.manage(opened);
    auto previewed = harness.call("restore_database", Json{{"path", (home_.root() / "linked" / "not-offered.db").string()}});
    EXPECT_TRUE(previewed.ok) << previewed.value.dump();
}

} // namespace
} // namespace corvane::db
