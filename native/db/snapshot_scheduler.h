#pragma once
// The daily automatic backup: a background loop that, 60 s after the open and
// then 30 min after each check ends, writes a daily snapshot of the live
// database when one is due, verifies it, records it in snapshot-state.json and
// prunes the old ones. A failure ends only its tick: it is recorded as one
// sentence for Settings and one line on standard error, and every later tick
// retries until a daily snapshot is recorded.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/db_state.h"
#include "db/snapshot_state.h"

namespace corvane::db {

// What a tick needs of the running application. Each is looked up afresh at
// every tick: the database state appears only after a recovery restore when
// the process started on the recovery window.
struct SnapshotTickInputs {
    // The application data folder, or why it could not be resolved.
    std::function<std::expected<std::filesystem::path, std::string>()> data_folder;
    // The registered database state; null when none is registered.
    std::function<std::shared_ptr<DbState>()> db_state;
    // Whole seconds since the Unix epoch.
    std::function<std::uint64_t()> now = unix_time_now;
};

inline constexpr std::uint64_t kDailySnapshotDueSeconds = 86400;
inline constexpr std::size_t kDailySnapshotsKept = 7;
// Kept when a snapshot was written but could not be recorded: the next ticks
// write more of them until the state can be saved.
inline constexpr std::size_t kDailySnapshotsKeptUnrecorded = 10;

struct SnapshotLoopTiming {
    std::chrono::milliseconds first_tick{std::chrono::seconds(60)};
    std::chrono::milliseconds between_ticks{std::chrono::seconds(1800)};
};

// Whether a daily snapshot is due: automatic backups on, and a failure
// recorded, none taken yet, the last one in the future (the clock was set
// back) or a day or more ago.
bool daily_snapshot_due(const SnapshotState& state, std::uint64_t now);

// One check, on the calling thread (the loop runs it on the blocking pool).
// Reports only through the scheduler state and standard error.
void snapshot_scheduler_tick(const SnapshotTickInputs& inputs);

// Starts the loop on the async runtime and returns at once. Called once per
// process, after the databases opened; the loop ends with the process.
void spawn_snapshot_loop(SnapshotTickInputs inputs, SnapshotLoopTiming timing = {});

} // namespace corvane::db
