/*
 * Turns the reason a start stopped into what the user reads. A StartupFailureCause comes from one
 * of four factories, which fill just the fields their kind needs; build_startup_failure derives
 * the name, title, message and restore hint from it, and startup_failure_json writes the result
 * out. No factory sets disk_full, so a caller that knows the disk is full must set it on the cause
 * before the message is built. Nothing here opens a database: the wording rests on the kind,
 * disk_full and the primary SQLite code.
 */
#include "db/startup_failure.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/app_logs.h"

namespace corvane::app {

// For the kinds whose message includes the detail. startup_failure_message ignores it for
// AnotherInstance, OpenLive, Locked, Unencrypted and NewerData.
StartupFailureCause StartupFailureCause::with_detail(StartupFailureKind kind, std::string detail)
{
    StartupFailureCause cause;
    cause.kind = kind;
    cause.detail = std::move(detail);
    return cause;
}

// The path is kept beside the error because describe_db_open_error needs both when the message is
// put together later.
StartupFailureCause StartupFailureCause::open_live(db::DbOpenError error, std::filesystem::path live_path)
{
    StartupFailureCause cause;
    cause.kind = StartupFailureKind::OpenLive;
    cause.open_error = std::move(error);
    cause.live_path = std::move(live_path);
    return cause;
}

// Both arguments are strings, so swapping them still compiles but turns the advice round:
// newer_data("2.1", "2.0") tells the user to open version 2.1 or later.
StartupFailureCause StartupFailureCause::newer_data(std::string last_version, std::string this_version)
{
    StartupFailureCause cause;
    cause.kind = StartupFailureKind::NewerData;
    cause.last_version = std::move(last_version);
    cause.this_version = std::move(this_version);
    return cause;
}

// Fits AnotherInstance, Locked and Unencrypted, whose texts are fixed. A Migration cause made this
// way would have an empty message, since its detail is the whole text.
StartupFailureCause StartupFailureCause::plain(StartupFailureKind kind)
{
    StartupFailureCause cause;
    cause.kind = kind;
    return cause;
}

std::string_view startup_failure_kind_name(StartupFailureKind kind)
{
    // No default label, so a compiler that warns about unhandled enumerators points here when a
    // kind is added.
    switch (kind) {
    case StartupFailureKind::DataDir: return "dataDir";
    case StartupFailureKind::AnotherInstance: return "anotherInstance";
    case StartupFailureKind::OpenLive: return "openLive";
    case StartupFailureKind::Migration: return "migration";
    case StartupFailureKind::AlertPublication: return "alertPublication";
    case StartupFailureKind::Demo: return "demo";
    case StartupFailureKind::Locked: return "locked";
    case StartupFailureKind::KeyStore: return "keyStore";
    case StartupFailureKind::Unencrypted: return "unencrypted";
    case StartupFailureKind::NewerData: return "newerData";
    case StartupFailureKind::VersionMarker: return "versionMarker";
    }
    // Reached just for a value outside the enumerators, which a cast can produce; the caller still
    // gets a usable name.
    return "dataDir";
}

std::string_view startup_failure_title(StartupFailureKind kind)
{
    switch (kind) {
    case StartupFailureKind::AnotherInstance: return "Corvane is already running";
    case StartupFailureKind::Migration: return "Corvane couldn't complete a data upgrade";
    case StartupFailureKind::Locked: return "Corvane can't unlock your records";
    case StartupFailureKind::KeyStore: return "Corvane can't reach this computer's keychain";
    case StartupFailureKind::Unencrypted: return "This database is not encrypted";
    case StartupFailureKind::NewerData: return "Open the newest copy of Corvane";
    case StartupFailureKind::VersionMarker: return "Corvane can't open your records";
    // These four share the general title, so the message alone tells the user which of them
    // happened.
    case StartupFailureKind::DataDir:
    case StartupFailureKind::OpenLive:
    case StartupFailureKind::AlertPublication:
    case StartupFailureKind::Demo: return "Corvane can't start";
    }
    return "Corvane can't start";
}

bool restore_may_help(const StartupFailureCause& cause)
{
    // The key is gone, but a backup saved with a passphrase does not depend on it, so a restore is
    // still a way back.
    if (cause.kind == StartupFailureKind::Locked) return true;
    if (cause.kind != StartupFailureKind::OpenLive || !cause.open_error) return false;
    const db::SqliteError* error = cause.open_error->sqlite_error();
    // The open failed for a reason that did not come from SQLite, which says nothing about damage
    // to the file.
    if (!error) return false;
    // Masked so that extended codes count too: SQLITE_CORRUPT_INDEX, 779, gives 11
    // (SQLITE_CORRUPT) and answers true, while SQLITE_IOERR_READ, 266, gives 10 and answers false.
    // SQLCipher also reports a wrong key as SQLITE_NOTADB.
    int primary = error->code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string startup_failure_message(const StartupFailureCause& cause)
{
    switch (cause.kind) {
    case StartupFailureKind::DataDir:
        return fmt::format("Corvane could not find its data folder on this computer. {}", cause.detail);
    case StartupFailureKind::AnotherInstance:
        return "Corvane is already running on this computer. Switch to the window that is already open — a second copy is "
               "not opened because two copies sharing one database can lose your records.";
    case StartupFailureKind::OpenLive:
        // Tested before the damage case, because a full disk calls for freeing space and not for a
        // restore.
        if (cause.disk_full)
            return fmt::format("Corvane can't open your records because the disk is full. Your file has not been changed. {} "
                               "Details: {}",
                               db::full_disk_advice(*cause.disk_full),
                               cause.open_error ? db::describe_db_open_error(*cause.open_error, cause.live_path) : std::string());
        // For this kind it is true just for a corrupt file or one that is not a database to
        // SQLite. The second can mean damage or a foreign key, and the code cannot tell them
        // apart, so the text names both.
        if (restore_may_help(cause))
            return "Corvane can't open your records. The file may be damaged, or it may have been copied from a different "
                   "computer, whose key this one does not have. Your file has not been changed. You can restore from a "
                   "backup, or quit and contact support.";
        return fmt::format("Corvane can't open your records. Your file has not been changed. Check that the folder is not "
                           "read-only and that no other program is using the file, then try again. Details: {}",
                           cause.open_error ? db::describe_db_open_error(*cause.open_error, cause.live_path) : std::string());
    // Shown with nothing around it, so whoever builds the cause must pass complete sentences.
    case StartupFailureKind::Migration: return cause.detail;
    case StartupFailureKind::AlertPublication:
        return fmt::format("Corvane cannot start safely because the migration data-loss alert was not durably published. {}",
                           cause.detail);
    case StartupFailureKind::Demo:
        if (cause.disk_full)
            return fmt::format("Failed to open the demo database. {} Your records have not been changed. Details: {}",
                               db::full_disk_advice(*cause.disk_full), cause.detail);
        return fmt::format("Failed to open the demo database. {}", cause.detail);
    case StartupFailureKind::Locked:
        return "Corvane's key for your records is not in this computer's keychain. This happens when the login password was "
               "reset by an administrator, or when the keychain was replaced. Your file has not been changed, but it cannot "
               "be opened without the key, and neither can Corvane's automatic backups on this computer. You can restore a "
               "backup that was saved with a passphrase, or quit and contact support.";
    case StartupFailureKind::KeyStore:
        return fmt::format("Corvane could not read or save its key in this computer's keychain, so it cannot open or create "
                           "your records safely. Nothing has been changed. Quit and open Corvane again. Details: {}",
                           cause.detail);
    case StartupFailureKind::Unencrypted:
        return "This database was created by a version of Corvane that did not encrypt its records. Corvane will not open it. "
               "Contact support for help converting it safely.";
    case StartupFailureKind::NewerData:
        // {0} is used twice: the version that last opened the data is also the lowest one the user
        // is told to open.
        return fmt::format("Your data was last opened in Corvane {0}, so this version ({1}) cannot open it. Quit and open the "
                           "newest copy of Corvane, version {0} or later.",
                           cause.last_version, cause.this_version);
    case StartupFailureKind::VersionMarker:
        return fmt::format("Corvane can't read or save the version information it needs to open your records safely. Your "
                           "records have not been changed. Details: {}",
                           cause.detail);
    }
    return cause.detail;
}

std::string start_failure_alert_message(std::string_view error, std::string_view support_email)
{
    // Without an address (the default build) there is nobody to write to, so
    // the sentence that names one is left out rather than shown with a gap.
    std::string contact = support_email.empty() ? std::string()
                                                : fmt::format("Email {} with the error message above. ", support_email);
    // The contact sentence brings its own trailing space, so when it is empty the paragraph starts
    // directly with "Do not attach".
    return fmt::format("{}\n\n{}Do not attach log files; they can contain student names, notes, or observations. Support "
                       "will explain what to send if more information is needed.",
                       error, contact);
}

StartupFailure build_startup_failure(const StartupFailureCause& cause, const std::filesystem::path& snapshots_dir)
{
    // Filled by position, so the order must follow the fields of StartupFailure; kind, title and
    // message are all strings, and a swap would compile.
    return StartupFailure{
        std::string(startup_failure_kind_name(cause.kind)),
        std::string(startup_failure_title(cause.kind)),
        startup_failure_message(cause),
        restore_may_help(cause),
        // A folder name that is not UTF-8 still gives the page a text.
        app_logs::utf8_lossy(snapshots_dir.native()),
    };
}

nlohmann::ordered_json startup_failure_json(const StartupFailure& failure)
{
    // An ordered_json object keeps the order of insertion, so the order of these assignments is
    // the order of the keys in the output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = failure.kind;
    out["title"] = failure.title;
    out["message"] = failure.message;
    out["restoreMayHelp"] = failure.restore_may_help;
    out["snapshotsDir"] = failure.snapshots_dir;
    return out;
}

} // namespace corvane::app
