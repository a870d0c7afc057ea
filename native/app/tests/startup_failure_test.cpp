// The start-up failure kinds: names, titles, messages and whether a restore
// may help; and the record the recovery page receives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/startup_failure.h"

namespace corvane::app {
namespace {

// Builds the error a failed SQLite call would leave behind, so each test can choose the failed
// step (`kind`), the result code and SQLite's own text separately.
db::DbOpenError sqlite_failure(db::DbOpenErrorKind kind, int code, const char* message)
{
    db::DbOpenError error;
    error.kind = kind;
    // SQLite keeps the primary result code in the low byte and the extended detail above it.
    // SQLITE_IOERR_SHMSIZE is 4874, and 4874 & 0xff gives 10, which is SQLITE_IOERR. A plain code
    // such as SQLITE_NOTADB (26) comes out unchanged in both places.
    error.sqlite = db::SqliteError{code & 0xff, code, message};
    return error;
}

// One row of the table: the cause goes in, and the other fields are what the functions must return
// for it. `message` is a std::string because one row joins the database path into its text at run
// time.
struct KindCase {
    StartupFailureCause cause;
    const char* name;
    const char* title;
    bool restore_may_help;
    std::string message;
};

// Name and title are looked up from the kind alone, while the restore rule and the message take
// the whole cause. That is why openLive has two rows: SQLITE_NOTADB allows a restore and
// SQLITE_CANTOPEN does not, under the same name and title.
TEST(StartupFailure, EveryKindHasItsNameTitleMessageAndRestoreRule)
{
    const std::string path = "/home/u/.local/share/com.corvane.app/corvane.db";
    // The rows are written out by hand, so a new failure kind is covered only once it gets a row
    // here. None of these causes has `disk_full` set; that wording has its own test below.
    const KindCase cases[] = {
        {StartupFailureCause::with_detail(StartupFailureKind::DataDir, "HOME is not set."), "dataDir", "Corvane can't start",
         false, "Corvane could not find its data folder on this computer. HOME is not set."},
        {StartupFailureCause::plain(StartupFailureKind::AnotherInstance), "anotherInstance", "Corvane is already running",
         false,
         "Corvane is already running on this computer. Switch to the window that is already open — a second copy is not "
         "opened because two copies sharing one database can lose your records."},
        {StartupFailureCause::open_live(sqlite_failure(db::DbOpenErrorKind::Unlock, SQLITE_NOTADB, "file is not a database"), path),
         "openLive", "Corvane can't start", true,
         "Corvane can't open your records. The file may be damaged, or it may have been copied from a different computer, "
         "whose key this one does not have. Your file has not been changed. You can restore from a backup, or quit and "
         "contact support."},
        {StartupFailureCause::open_live(sqlite_failure(db::DbOpenErrorKind::Sqlite, SQLITE_CANTOPEN, "unable to open database file"),
                                        path),
         "openLive", "Corvane can't start", false,
         "Corvane can't open your records. Your file has not been changed. Check that the folder is not read-only and that no "
         "other program is using the file, then try again. Details: Failed to open database at " + path +
             ": unable to open database file"},
        {StartupFailureCause::with_detail(StartupFailureKind::Migration, "The update could not be completed."), "migration",
         "Corvane couldn't complete a data upgrade", false, "The update could not be completed."},
        {StartupFailureCause::with_detail(StartupFailureKind::AlertPublication, "disk full"), "alertPublication",
         "Corvane can't start", false,
         "Corvane cannot start safely because the migration data-loss alert was not durably published. disk full"},
        {StartupFailureCause::with_detail(StartupFailureKind::Demo, "Failed to run demo database migrations: x"), "demo",
         "Corvane can't start", false, "Failed to open the demo database. Failed to run demo database migrations: x"},
        {StartupFailureCause::plain(StartupFailureKind::Locked), "locked", "Corvane can't unlock your records", true,
         "Corvane's key for your records is not in this computer's keychain. This happens when the login password was reset "
         "by an administrator, or when the keychain was replaced. Your file has not been changed, but it cannot be opened "
         "without the key, and neither can Corvane's automatic backups on this computer. You can restore a backup that was "
         "saved with a passphrase, or quit and contact support."},
        {StartupFailureCause::with_detail(StartupFailureKind::KeyStore, "the keyring is locked"), "keyStore",
         "Corvane can't reach this computer's keychain", false,
         "Corvane could not read or save its key in this computer's keychain, so it cannot open or create your records "
         "safely. Nothing has been changed. Quit and open Corvane again. Details: the keyring is locked"},
        {StartupFailureCause::plain(StartupFailureKind::Unencrypted), "unencrypted", "This database is not encrypted", false,
         "This database was created by a version of Corvane that did not encrypt its records. Corvane will not open it. "
         "Contact support for help converting it safely."},
        {StartupFailureCause::newer_data("3.2.0", "3.1.4"), "newerData", "Open the newest copy of Corvane", false,
         "Your data was last opened in Corvane 3.2.0, so this version (3.1.4) cannot open it. Quit and open the newest copy "
         "of Corvane, version 3.2.0 or later."},
        {StartupFailureCause::with_detail(StartupFailureKind::VersionMarker, "/d/last-opened-by.json is not a version record"),
         "versionMarker", "Corvane can't open your records", false,
         "Corvane can't read or save the version information it needs to open your records safely. Your records have not "
         "been changed. Details: /d/last-opened-by.json is not a version record"},
    };
    // The checks are EXPECT, not ASSERT, so one wrong text does not hide the mistakes in later
    // rows. The row's name is added to the output because a title such as "Corvane can't start" is
    // shared by several rows.
    for (const auto& c : cases) {
        EXPECT_EQ(startup_failure_kind_name(c.cause.kind), c.name);
        EXPECT_EQ(startup_failure_title(c.cause.kind), c.title) << c.name;
        EXPECT_EQ(restore_may_help(c.cause), c.restore_may_help) << c.name;
        EXPECT_EQ(startup_failure_message(c.cause), c.message) << c.name;
    }
}

// SQLITE_CORRUPT is reported here from the Configure step, while the table above has SQLITE_NOTADB
// from Unlock, so a damaged file has to be recognised in both steps.
TEST(StartupFailure, CorruptImageMayBeRestoredButNoKeyMayNot)
{
    auto corrupt = StartupFailureCause::open_live(
        sqlite_failure(db::DbOpenErrorKind::Configure, SQLITE_CORRUPT, "database disk image is malformed"), "/x");
    EXPECT_TRUE(restore_may_help(corrupt));
    // Only the kind is set, with no SQLite code or text, so the refusal has to come without any
    // help from a SQLite error.
    db::DbOpenError no_key;
    no_key.kind = db::DbOpenErrorKind::NoKey;
    EXPECT_FALSE(restore_may_help(StartupFailureCause::open_live(no_key, "/x")));
}

// The same advice text must appear in the message for the live database and in the one for the
// demo database. Only the sentences around it differ.
TEST(StartupFailure, AFullDiskSaysSoAndWhatToFreeForEitherDatabase)
{
    // The sizes are shown in decimal units: 12'000 bytes reads as "12 KB" and 100'000'000 bytes as
    // "100 MB". With units of 1024 the second would come out near 95.
    const db::DiskFull full{"/home/u/.local/share/com.corvane.app", 12'000, 100'000'000};
    const std::string advice =
        "The disk that holds Corvane's data folder (/home/u/.local/share/com.corvane.app) is full: 12 KB is free. Free at "
        "least 100 MB on that disk, for example by emptying the Trash or moving large files such as videos and downloads to "
        "another drive, then open Corvane again.";

    auto live = StartupFailureCause::open_live(sqlite_failure(db::DbOpenErrorKind::Unlock, SQLITE_IOERR_SHMSIZE, "disk I/O error"),
                                               "/home/u/.local/share/com.corvane.app/corvane.db");
    // The disk state is attached after the cause is built, and it switches the message from the
    // usual open failure to the full-disk text. SQLite's own words, "disk I/O error", stay at the
    // end under "Details:".
    live.disk_full = full;
    EXPECT_EQ(startup_failure_message(live), "Corvane can't open your records because the disk is full. Your file has not been "
                                             "changed. " + advice + " Details: Failed to unlock database: disk I/O error");
    // A full disk does not offer a restore, although the cause is still of the openLive kind,
    // which can offer one for a damaged file.
    EXPECT_FALSE(restore_may_help(live));
    EXPECT_EQ(startup_failure_title(live.kind), "Corvane can't start");

    auto demo = StartupFailureCause::with_detail(StartupFailureKind::Demo, "Failed to unlock database: disk I/O error");
    // Without `disk_full` a demo cause puts its detail straight after the opening sentence, as in
    // the table above. With it, the advice comes first and the detail moves to the end behind
    // "Details:".
    demo.disk_full = full;
    EXPECT_EQ(startup_failure_message(demo), "Failed to open the demo database. " + advice +
                                                 " Your records have not been changed. Details: Failed to unlock database: "
                                                 "disk I/O error");

    db::DiskFull empty = full;
    // Zero bytes has its own wording, "nothing is free", in place of an amount in KB. The search
    // text starts at "is full:" so that it also checks how the two parts join.
    empty.available_bytes = 0;
    demo.disk_full = empty;
    EXPECT_NE(startup_failure_message(demo).find("is full: nothing is free."), std::string::npos);
}

// An empty address drops the whole "Email ..." sentence. The privacy text ends the message either
// way, so a user is told not to attach log files even when no address is given.
TEST(StartupFailure, StartFailureAlertNamesSupportOnlyWhenThereIsAnAddress)
{
    const std::string privacy = "Do not attach log files; they can contain student names, notes, or observations. Support "
                                "will explain what to send if more information is needed.";
    EXPECT_EQ(start_failure_alert_message("could not resolve log dir", ""), "could not resolve log dir\n\n" + privacy);
    EXPECT_EQ(start_failure_alert_message("could not resolve log dir", "help@example.org"),
              "could not resolve log dir\n\nEmail help@example.org with the error message above. " + privacy);
}

TEST(StartupFailure, RecordCarriesTheSnapshotsFolder)
{
    auto record = build_startup_failure(StartupFailureCause::plain(StartupFailureKind::Locked), "/data/snapshots");
    auto json = startup_failure_json(record);
    // Both sides are compared as dumped text, and ordered_json keeps the order of insertion, so
    // the order of the keys is checked too. Parsing the literal first removes the line break and
    // indent inside it. The message is pasted in without escaping, which works because the locked
    // text holds no double quote or backslash.
    EXPECT_EQ(json.dump(), nlohmann::ordered_json::parse(R"({"kind":"locked","title":"Corvane can't unlock your records",
        "message":")" + record.message + R"(","restoreMayHelp":true,"snapshotsDir":"/data/snapshots"})").dump());
}

} // namespace
} // namespace corvane::app
