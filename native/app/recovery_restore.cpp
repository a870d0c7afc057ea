/*
 * Puts a confirmed backup in place of a live database that would not open, then opens it in the
 * same process. The work runs in a fixed order: take the staged backup, prepare a candidate file,
 * copy the current file aside, store a new key if the old one is lost, clear the side files, swap,
 * and reopen. Each step can end the run early with a RestoreFailure whose outcome tells how far it
 * got, and the steps up to the swap share one helper that keeps the key cache and RecoveryState in
 * line with that outcome. The remaining functions turn outcomes into sentences and JSON.
 */
#include "app/recovery_restore.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "app/data_setup.h"
#include "app/exit_requests.h"
#include "base/log_targets.h"
#include "db/durable_file.h"
#include "base/key_material.h"
#include "db/open_databases.h"
#include "db/recovery_copy.h"
#include "db/restore_candidate.h"
#include "db/restore_install.h"
#include "db/restore_preview.h"
#include "platform/app_data_dir.h"

namespace corvane::app {

namespace {

namespace fs = std::filesystem;
using Outcome = RestoreFailure::Outcome;

constexpr std::string_view kBackupTarget = "corvane_lib::db::backup";

// Gives the first half of a failure message, which tells the user what state the data is in. The
// switch has no default, so compilers can warn about an unhandled new outcome; the final return
// serves Unknown.
std::string_view leading_sentence(Outcome outcome)
{
    switch (outcome) {
    case Outcome::LiveUntouched: return "Nothing was changed.";
    case Outcome::BeforeSwap: return "The backup was not installed.";
    case Outcome::ReopenFailed: return "The backup was installed, but Corvane could not open it. Quit and open Corvane again.";
    case Outcome::DurabilityUnconfirmed:
        return "The backup was installed but could not be confirmed as saved to disk. Quit and open Corvane again; if your "
               "records are not there, restore again.";
    case Outcome::SidecarsRemain:
        return "The backup was installed, but old files beside it could not be removed. Contact support before opening "
               "Corvane again.";
    case Outcome::Unknown: break;
    }
    return "";
}

// Joins the outcome's sentence and the detail with a space: LiveUntouched with "Disk full."
// becomes "Nothing was changed. Disk full."
RestoreFailure failure_with(Outcome outcome, std::string_view detail, bool restore_may_help,
                            std::optional<StartupFailure> startup = std::nullopt)
{
    return RestoreFailure{outcome, fmt::format("{} {}", leading_sentence(outcome), detail), restore_may_help, std::move(startup)};
}

// Deletes a key stored for this restore after a failure that leaves the old
// live file in place; the failure itself is what the caller reports.
void discard_replacement_key(platform::KeychainOps* stored_in)
{
    // Null means this restore has stored no key, so whatever the keychain holds is not ours to
    // delete.
    if (stored_in == nullptr) return;
    if (auto deleted = stored_in->delete_password(); !deleted)
        log::warn(kBackupTarget, "could not remove the unused replacement key after a pre-install failure: {}", deleted.error());
}

// The error_code overload does not throw; a path that cannot be examined counts as no folder.
bool is_folder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Follows symbolic links, so a dangling link counts as absent, while anything that exists counts,
// not just a regular file.
bool file_exists(const fs::path& path)
{
    struct stat seen {};
    return ::stat(path.c_str(), &seen) == 0;
}

} // namespace

// These names go into the JSON record and the start-up log, apart from the sentences shown to the
// user.
std::string_view restore_outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::LiveUntouched: return "liveUntouched";
    case Outcome::BeforeSwap: return "beforeSwap";
    case Outcome::ReopenFailed: return "reopenFailed";
    case Outcome::DurabilityUnconfirmed: return "durabilityUnconfirmed";
    case Outcome::SidecarsRemain: return "sidecarsRemain";
    case Outcome::Unknown: return "unknown";
    }
    return "unknown";
}

void to_json(nlohmann::json& out, const RestoreFailure& failure)
{
    out = nlohmann::json::object();
    out["outcome"] = restore_outcome_name(failure.outcome);
    out["message"] = failure.message;
    out["restoreMayHelp"] = failure.restore_may_help;
    // The key is present in both cases, as null when no start-up failure is attached. The ordered
    // record is converted to plain json because both branches of the conditional need one type.
    out["startup"] = failure.startup ? nlohmann::json(startup_failure_json(*failure.startup)) : nlohmann::json(nullptr);
}

RestoreFailure live_untouched_failure(std::string_view text, bool restore_may_help)
{
    return failure_with(Outcome::LiveUntouched, text, restore_may_help);
}

RecoveryRestoreHooks headless_recovery_hooks(StateRegistry& states)
{
    RecoveryRestoreHooks hooks;
    hooks.keychain = [] { return platform::through_keychain_lane(database_key_keychain()); };
    // Captures the registry by reference, so the registry must outlive the hooks. The result is an
    // error in every case, so a headless restore ends in the window-failure branch of
    // run_recovery_restore even after a successful installation.
    hooks.start_after_open = [&states](std::unique_ptr<db::DbState> db) -> std::expected<void, std::string> {
        // If a DbState is already registered, the one passed in is not moved on and is destroyed
        // when the lambda returns.
        if (!states.try_get<db::DbState>()) states.manage(std::shared_ptr<db::DbState>(std::move(db)));
        return std::unexpected(std::string("Corvane could not open its window: window not found"));
    };
    hooks.close_recovery_window = [] {};
    return hooks;
}

std::expected<void, RestoreFailure> run_recovery_restore(commands::AppHandle app, RecoveryState& recovery,
                                                         const std::string& token, const RecoveryRestoreHooks& hooks)
{
    const fs::path data_dir = recovery.data_dir();
    const fs::path live = data_dir / db::kLiveDatabaseName;
    const fs::path snapshots = data_dir / db::kSnapshotsFolderName;
    // Read once at the start, because the fail helper below overwrites the flag. The early returns
    // before that helper exists pass this value back and leave RecoveryState as it was.
    const bool earlier_may_help = recovery.restore_may_help.load();

    // Held to the end: dropping it wipes the passphrase and discards the
    // staged copy with its side files, whatever the outcome.
    auto confirmable = db::take_confirmable_restore(token);
    if (!confirmable) return std::unexpected(live_untouched_failure(confirmable.error(), earlier_may_help));

    auto app_data = platform::app_data_dir(app.context.config.bundle_identifier);
    if (!app_data) return std::unexpected(live_untouched_failure(app_data.error(), earlier_may_help));
    const fs::path recovery_folder = *app_data / "recovery";
    {
        std::error_code ec;
        // A folder that already exists is not an error here, so repeated restores can share it.
        fs::create_directories(recovery_folder, ec);
        if (ec)
            return std::unexpected(
                live_untouched_failure(fmt::format("Failed to create recovery dir: {}", ec.message()), earlier_may_help));
    }

    const bool locked = recovery.failure().kind == StartupFailureKind::Locked;
    // Only a lost key makes the existing snapshots unreadable, so in the other cases this stays
    // empty and the snapshots are left in place.
    const std::optional<fs::path> old_snapshots = locked && is_folder(snapshots) ? std::optional(snapshots) : std::nullopt;

    const fs::path candidate_path = db::restore_candidate_path(live);
    db::StagingFileGuard guard(candidate_path);
    std::optional<db::DatabaseKey> new_key;
    // Must live until the databases are open: stored_key_in and the open options below borrow it
    // as a raw pointer.
    std::unique_ptr<platform::KeychainOps> keychain = hooks.keychain();
    // Stays null until the new key has really been saved, so that a failure before then deletes
    // nothing from the keychain.
    platform::KeychainOps* stored_key_in = nullptr;

    // Every failure from here to the installation: the cache loses a key
    // made for this restore, and a restore may still help only where the
    // live file is as it was and it could before.
    auto fail = [&](Outcome outcome, std::string_view detail) {
        if (new_key) db::clear_cached_database_key();
        // With earlier_may_help true, BeforeSwap keeps it true, while ReopenFailed or
        // SidecarsRemain turns it false, since the live file has been replaced by then.
        bool may_help = (outcome == Outcome::LiveUntouched || outcome == Outcome::BeforeSwap) && earlier_may_help;
        // Stored as well as returned, so that the shared recovery state and the returned failure
        // agree.
        recovery.restore_may_help = may_help;
        log::kStartupLog.error("recovery restore failed ({}): {}", restore_outcome_name(outcome), detail);
        return std::unexpected(failure_with(outcome, detail, may_help));
    };

    if (locked) {
        // Checked before a key is generated, so this failure has no cached key to clear.
        if (!confirmable->passphrase)
            return fail(Outcome::LiveUntouched,
                        "This computer's key is gone, so only a backup saved with a passphrase can be restored.");
        new_key = db::generate_database_key();
        // The cache must hold the new key before the candidate is prepared, because the
        // preparation below is passed the passphrase but no database key.
        db::set_cached_database_key(*new_key);
    }

    auto prepared = db::prepare_restore_candidate(confirmable->staged, candidate_path, confirmable->passphrase);
    if (!prepared) return fail(Outcome::LiveUntouched, prepared.error());

    // Stands in as the destination when there is no live file to copy, so the snapshots and the
    // log line still have a path.
    fs::path set_aside = recovery_folder;
    if (file_exists(live)) {
        auto copied = db::make_recovery_copy(recovery_folder, live);
        if (!copied) {
            // Closes the candidate before returning; at this point neither the keychain nor the
            // live file has been touched.
            prepared->close();
            return fail(Outcome::LiveUntouched,
                        fmt::format("Your current file could not be set aside for support ({}), so the restore was stopped "
                                    "before anything was changed.",
                                    copied.error()));
        }
        set_aside = *copied;
    }

    // The keychain is written only after the candidate and the copy have succeeded, so their
    // failures leave it unchanged. It must still happen before the swap, or a crash in between
    // could leave an installed file whose key is stored nowhere.
    if (new_key) {
        db::SecretText hex = db::hex_encode_key(*new_key); // wiped when it goes out of scope
        if (auto saved = keychain->set_password(hex.view()); !saved)
            return fail(Outcome::LiveUntouched,
                        fmt::format("Corvane could not save a new key in the keychain, so nothing was changed. {}", saved.error()));
        // From here until the swap succeeds, a failure that leaves the old file in place must also
        // discard this key.
        stored_key_in = keychain.get();
    }

    // Journal files belonging to the old database must not end up beside the new one. They go only
    // after the copy aside, and a failure here is BeforeSwap rather than LiveUntouched because
    // some of them may already be gone.
    if (auto gone = db::remove_side_files_or_fail(live); !gone) {
        discard_replacement_key(stored_key_in);
        return fail(Outcome::BeforeSwap,
                    fmt::format("The old journal files beside your records could not be removed ({}), so the backup was not "
                                "installed. Your complete records were set aside at {}.",
                                gone.error(), set_aside.string()));
    }

    db::SwapOutcome swap = db::swap_in_restore_candidate(*prepared, guard, candidate_path, live);
    // Only NotInstalled discards the new key. In the other failures the new file is already in
    // place under that key, and deleting it from the keychain would make the restored records
    // unreadable.
    switch (swap.kind) {
    case db::SwapOutcome::Kind::Installed: break;
    case db::SwapOutcome::Kind::NotInstalled: discard_replacement_key(stored_key_in); return fail(Outcome::BeforeSwap, swap.text);
    case db::SwapOutcome::Kind::NotVerified: return fail(Outcome::ReopenFailed, swap.text);
    case db::SwapOutcome::Kind::DurabilityUnconfirmed: return fail(Outcome::DurabilityUnconfirmed, swap.text);
    case db::SwapOutcome::Kind::SidecarsRemain: return fail(Outcome::SidecarsRemain, swap.text);
    }

    // Waits for the installation, so a restore that fails earlier leaves the snapshots where they
    // were. A missing folder is only logged, but a failed move ends the restore before the
    // databases are opened.
    if (locked) {
        if (!old_snapshots) {
            log::warn(kBackupTarget, "snapshots live in the app-data root; nothing to set aside after the Locked recovery");
        } else if (auto moved = db::move_snapshots_aside(*old_snapshots, set_aside); !moved) {
            return fail(Outcome::SidecarsRemain,
                        fmt::format("The old backups folder could not be moved aside ({}). Its files are encrypted with the "
                                    "lost key and will list as unreadable until support moves them.",
                                    moved.error()));
        }
    }

    new_key.reset(); // the key's bytes are wiped; the cache and the keychain hold it now
    {
        // Installed: the staged copy and the passphrase are dropped now, so
        // that the opening below does not take the copy for a leftover of an
        // interrupted restore.
        db::ConfirmableRestore finished = std::move(*confirmable);
    }
    log::kStartupLog.info("recovery restore installed; damaged file set aside at {}", set_aside.string());

    db::OpenDatabasesOptions open;
    open.data_dir = data_dir;
    // Ownership of the descriptor passes to the opening, and RecoveryState keeps -1, so its
    // destructor will not close a lock it no longer holds.
    open.instance_lock_fd = recovery.take_instance_lock();
    open.keychain = keychain.get();
    open.steps = hooks.steps;
    auto opened = db::open_databases(open);
    if (!opened) {
        // A reference into the error, which is moved from below; the flag and the start-up record
        // must therefore be built before the call to replace.
        StartupFailureCause& cause = opened.error().cause;
        // Judged afresh from the new failure, not from earlier_may_help, because the live file is
        // now the installed backup.
        bool may_help = restore_may_help(cause);
        StartupFailure startup = build_startup_failure(cause, snapshots);
        startup.restore_may_help = may_help;
        // Stores the new cause and takes the instance lock back, so a further attempt can hand it
        // on again.
        recovery.replace(std::move(cause), opened.error().instance_lock_fd);
        recovery.restore_may_help = may_help;
        return std::unexpected(failure_with(Outcome::ReopenFailed, startup.message, may_help, startup));
    }

    if (auto started = hooks.start_after_open(std::move(*opened)); !started) {
        log::kStartupLog.error("{}", started.error());
        recovery.restore_may_help = false;
        // Must be cleared before the exit request: handle_run_event prevents an exit other than a
        // restart while this flag is set.
        recovery.restore_in_progress = false;
        if (auto exits = app.states.try_get<ExitRequests>()) exits->request_exit(1);
        return std::unexpected(RestoreFailure{
            Outcome::ReopenFailed,
            fmt::format("The backup was installed and opened, but Corvane could not open its window and will close. Open "
                        "Corvane again. {}",
                        started.error()),
            false, std::nullopt});
    }
    // Cleared before the window is asked to close, so an exit request that follows from the
    // closing is not refused on account of this restore.
    recovery.restore_in_progress = false;
    hooks.close_recovery_window();
    return {};
}

} // namespace corvane::app
