#pragma once
// Registered only in a process whose data could not be opened at start-up:
// the data folder, the current failure and the held instance lock (one mutex
// guards both), whether a restore may help, and whether one is running.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include "db/startup_failure.h"

namespace corvane::app {

class RecoveryState {
    // Declared first: the flags below are initialised from the failure.
    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    StartupFailureCause failure_;
    int lock_fd_;

public:
    RecoveryState(std::filesystem::path data_dir, StartupFailureCause failure, int instance_lock_fd)
        : data_dir_(std::move(data_dir)), failure_(std::move(failure)), lock_fd_(instance_lock_fd),
          restore_may_help(app::restore_may_help(failure_))
    {
    }
    RecoveryState(const RecoveryState&) = delete;
    RecoveryState& operator=(const RecoveryState&) = delete;
    ~RecoveryState(); // closes the instance lock descriptor, if still held

    // Empty when the data folder could not be resolved.
    const std::filesystem::path& data_dir() const { return data_dir_; }

    StartupFailureCause failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    int instance_lock_fd() const
    {
        std::lock_guard lock(mutex_);
        return lock_fd_;
    }
    // A failed recovery restore leaves a new failure and hands the lock back;
    // a descriptor still stored is closed.
    void replace(StartupFailureCause failure, int instance_lock_fd);
    // Hands the lock to a reopening of the databases (-1 when none is held).
    int take_instance_lock()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lock_fd_, -1);
    }

    // The record of the recovery page, with the current restore-may-help flag.
    StartupFailure startup_failure() const;

    std::atomic<bool> restore_may_help;
    std::atomic<bool> restore_in_progress{false};
};

} // namespace corvane::app
