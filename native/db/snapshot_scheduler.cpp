/*
 * Runs the daily backup as a coroutine that waits on a timer and hands each check to the blocking
 * pool. A check loads the saved state, decides whether a snapshot is due, takes the restore lock
 * without waiting, and then writes, validates, records and prunes in that order. Failures are
 * stored in the same state the next check reads, and that is what causes the retry. Old snapshots
 * are pruned only after a new one has been written and validated.
 */
#include "db/snapshot_scheduler.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async_runtime.h"
#include "commands/json_writer.h"
#include "db/snapshot_check_cache.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"

namespace corvane::db {

namespace {

namespace fs = std::filesystem;

void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The part of a tick that runs while the restore lock is held.
void tick_under_restore_lock(const SnapshotTickInputs& inputs, DbState& state, const fs::path& data_folder)
{
    // Only success matters here: the snapshot is made from the live path, not from what was
    // selected. The failure recorded on each early exit makes daily_snapshot_due true again, so
    // the next try comes at the next tick and not a day later.
    if (auto selected = select_database(state, false); !selected) {
        record_automatic_backup_failure(
            data_folder, "Corvane could not read the database for an automatic backup: " + selected.error().text);
        line("[snapshots] tick: skipping — database handle unusable: " + selected.error().text);
        return;
    }
    const fs::path live = state.live_path();
    auto snapshots = ensure_snapshots_dir(data_folder);
    if (!snapshots) {
        record_automatic_backup_failure(data_folder,
                                        "Corvane could not open the automatic-backup folder: " + snapshots.error());
        line("[snapshots] tick: no snapshots dir: " + snapshots.error());
        return;
    }

    SnapshotWriteOutcome written = write_snapshot(live, *snapshots, SnapshotKind::daily());
    if (!written.durable()) {
        // A snapshot in place but not durable stays, unverified and
        // unrecorded; the recorded failure makes the next tick write another.
        std::string text = written.failure_text();
        record_automatic_backup_failure(data_folder, text);
        line("[snapshots] tick: snapshot failed: " + text);
        return;
    }
    const std::string path_text = written.path.string();
    // The stamp and prefix are plain ASCII, so such bytes come from the folder's path. The return
    // comes before validation and recording, so last_daily_unix does not move.
    if (!commands::is_valid_utf8(path_text)) {
        record_automatic_backup_failure(data_folder, "The automatic backup was written to " + path_text +
                                                         ", but its path could not be read, so the backup could "
                                                         "not be verified.");
        line("[snapshots] tick: snapshot written to a non-UTF-8 path (" + path_text +
             "); it could not be validated, so it is being LEFT IN PLACE rather than deleted");
        return;
    }
    // Validation comes before recording and pruning. Otherwise a bad file could count as today's
    // backup and push a good older one out of the kept set.
    if (auto valid = validate_backup_file(written.path); !valid) {
        std::string text = remove_invalid_snapshot(written.path, valid.error());
        record_automatic_backup_failure(data_folder, text);
        line("[snapshots] tick: new snapshot failed validation: " + text);
        return;
    } else {
        // The snapshot list need not check it again.
        remember_backup_check(written.path, *valid);
    }

    // Settings keeps showing the previous time when the new one cannot be
    // recorded, so that time is remembered before the change.
    const std::optional<std::uint64_t> previous = load_effective_snapshot_state(data_folder).last_daily_unix;
    // Read again after the write and the validation, so the next day is counted from the end of
    // the work.
    const std::uint64_t recorded_at = inputs.now();
    // The new time and the cleared notices are saved in one change, so the file does not show a
    // fresh backup beside an old failure.
    auto saved = change_snapshot_state(data_folder, [&](SnapshotState& s) {
        s.last_daily_unix = recorded_at;
        s.automatic_backup_failure.reset();
        s.unprotected_migration_version.reset();
    });
    if (!saved) {
        record_automatic_backup_failure(
            data_folder, "The automatic backup was saved, but Corvane could not record its scheduler state: " +
                             saved.error(),
            LastDailyReplacement(previous));
        // The failure just recorded makes every later tick write another snapshot, 48 a day at the
        // default 30 minutes. This prune keeps them from piling up while the state cannot be
        // saved.
        if (auto pruned = prune_daily_snapshots(*snapshots, kDailySnapshotsKeptUnrecorded); !pruned)
            line("[snapshots] tick: failure-path daily prune could not run: " + pruned.error());
        line("[snapshots] tick: could not record last_daily_unix: " + saved.error());
        return;
    }
    // Must follow the successful save. While a fallback exists, the effective state still carries
    // its failure, and each tick would find a snapshot due.
    forget_automatic_backup_fallback(data_folder);
    // The backup is valid and recorded by now, so a failed prune is only printed. Recording it as
    // a backup failure would cause a needless new snapshot.
    if (auto pruned = prune_daily_snapshots(*snapshots, kDailySnapshotsKept); !pruned)
        line("[snapshots] tick: rotation maintenance failed after a successful snapshot at " + path_text + ": " +
             pruned.error());
}

} // namespace

bool daily_snapshot_due(const SnapshotState& state, std::uint64_t now)
{
    // Tested first, so that switching backups off also stops the retries after a failure. A switch
    // that was never set counts as on.
    if (state.scheduler_enabled.has_value() && !*state.scheduler_enabled) return false;
    if (state.automatic_backup_failure) return true;
    if (!state.last_daily_unix) return true;
    const std::uint64_t last = *state.last_daily_unix;
    // Tested before the subtraction, which is unsigned and would wrap around for a later time.
    if (last > now) return true; // the clock was set back
    // With the last one at 1000000, a check at 1086399 finds 86399 seconds and waits; at 1086400
    // it is due.
    return now - last >= kDailySnapshotDueSeconds;
}

void snapshot_scheduler_tick(const SnapshotTickInputs& inputs)
{
    auto data_folder = inputs.data_folder();
    if (!data_folder) {
        // Without a folder there is no state file to read or write, so the failure is kept in this
        // process only.
        record_automatic_backup_failure(std::nullopt,
                                        "Corvane could not access its backup settings: " + data_folder.error());
        return;
    }
    // The effective state includes a failure that could not be written to the file, so that
    // failure also leads to a retry.
    const SnapshotState state = load_effective_snapshot_state(*data_folder);
    if (!daily_snapshot_due(state, inputs.now())) return;

    // An unset function is treated like a null state. The shared pointer is held to the end of the
    // tick and is declared before the lock, so the lock is released while its mutex still exists.
    std::shared_ptr<DbState> db = inputs.db_state ? inputs.db_state() : nullptr;
    if (!db) {
        record_automatic_backup_failure(*data_folder, "Corvane could not access the database backup service. "
                                                      "Restart Corvane; if this continues, contact support.");
        line("[snapshots] tick: skipping — DbState is not managed (this should be impossible)");
        return;
    }
    // A restore installing a database must not meet a snapshot half written;
    // the tick never waits for one, it tries again next time.
    std::unique_lock restore(db->restore_lock(), std::try_to_lock);
    // Nothing is recorded as failed here. The state is unchanged, so the snapshot is still due at
    // the next tick.
    if (!restore.owns_lock()) {
        line("[snapshots] tick: skipping — a restore is in progress, will retry next tick");
        return;
    }
    tick_under_restore_lock(inputs, *db, *data_folder);
}

namespace {

// Both parameters are taken by value because they live on in the coroutine's frame; references
// would dangle once spawn_snapshot_loop returned.
asio::awaitable<void> snapshot_scheduler_loop(std::shared_ptr<const SnapshotTickInputs> inputs,
                                              SnapshotLoopTiming timing)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(timing.first_tick);
    co_await timer.async_wait(asio::use_awaitable);
    for (;;) {
        // The work holds only a shared pointer: nothing that owns memory is
        // a temporary of the co_await (GCC 12 destroys those twice).
        auto work = [inputs]() {
            // Caught inside the work itself, on the pool's thread, so no exception from a tick
            // travels through the co_await into the loop.
            try {
                snapshot_scheduler_tick(*inputs);
            } catch (const std::exception& e) {
                // A failed tick must not end the loop; the next one retries.
                std::fprintf(stderr, "[panic] snapshot tick: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[panic] snapshot tick: unknown exception\n");
            }
        };
        co_await runtime::run_blocking(std::move(work));
        // The wait starts after the work has ended, so two ticks of one loop do not overlap. A
        // tick of 5 minutes puts the next one 35 minutes after its start.
        timer.expires_after(timing.between_ticks);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

} // namespace

// The inputs are moved into one shared, constant object that the loop and each piece of work point
// to. Their functions are called on the blocking pool, so they must be usable from there. The loop
// is detached: the caller gets nothing to stop it with, and a second call would start a second
// loop.
void spawn_snapshot_loop(SnapshotTickInputs inputs, SnapshotLoopTiming timing)
{
    auto shared = std::make_shared<const SnapshotTickInputs>(std::move(inputs));
    asio::co_spawn(runtime::async_executor(), snapshot_scheduler_loop(std::move(shared), timing), asio::detached);
}

} // namespace corvane::db
