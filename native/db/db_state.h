#pragma once
// The application-wide database state: the live and the demo connection, each
// behind its own mutex, the text that marks the live database unavailable
// during a restore, and the single-instance lock held for the whole process.
// Every database command reaches a connection only through
// lock_selected_database (or select_database + lock_database).
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "db/connection.h"

namespace corvane::db {

// The page cache of the two connections that answer the page (32 MiB; see
// DbState's constructor). Benchmarks give their baselines the same one.
inline constexpr const char* kHeldConnectionCacheSize = "PRAGMA cache_size = -32768;";

// A mutex that remembers a holder that left abnormally (an exception
// unwinding through the guard). Once poisoned it stays poisoned for the life
// of the process, so no later command works on a connection left half-way.
class PoisonableMutex {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    void poison() { poisoned_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// The connection and the mutex that guards it.
struct GuardedConnection {
    PoisonableMutex mutex;
    Connection connection;
    // A records import holds one transaction open on the live connection
    // across the commands that write its records (db/import_transaction.h):
    // its token while it runs. Guarded by `mutex`.
    std::optional<std::string> open_import;
};

// The refusal of every command on the live database once a records import's
// transaction has ended without its commit (an error rolled it back): the
// import's writes must not go on one by one outside it.
inline constexpr const char* kImportUndoneText =
    "The records import stopped before it finished and was undone: nothing from the file was kept. Import the file "
    "again.";

// The unavailability text behind its own mutex.
struct UnavailabilityText {
    std::mutex mutex;
    std::optional<std::string> text;
};

struct DbAccessError {
    enum class Kind : std::uint8_t { Unavailable = 0, Poisoned = 1 };
    Kind kind;
    std::string text;
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// A held connection: the lock is released when this object is destroyed. An
// exception leaving the holder's scope poisons the connection's mutex.
class HeldConnection {
public:
    HeldConnection(GuardedConnection& guarded, std::unique_lock<PoisonableMutex> lock)
        : guarded_(&guarded), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions())
    {
    }
    HeldConnection(HeldConnection&& other) noexcept = default;
    HeldConnection& operator=(HeldConnection&&) = delete;
    HeldConnection(const HeldConnection&) = delete;
    ~HeldConnection()
    {
        if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) guarded_->mutex.poison();
    }

    Connection& operator*() const { return guarded_->connection; }
    Connection* operator->() const { return &guarded_->connection; }
    Connection& connection() const { return guarded_->connection; }

private:
    GuardedConnection* guarded_;
    std::unique_lock<PoisonableMutex> lock_;
    int uncaught_;
};

class DbState {
public:
    DbState(std::filesystem::path live_path, Connection live, Connection demo, int instance_lock_fd);
    DbState(const DbState&) = delete;
    DbState& operator=(const DbState&) = delete;
    ~DbState(); // closes the instance lock descriptor

    const std::filesystem::path& live_path() const { return live_path_; }
    int instance_lock_fd() const { return instance_lock_fd_; }

    GuardedConnection& live() { return live_; }
    GuardedConnection& demo() { return demo_; }
    UnavailabilityText& unavailability() { return unavailable_; }
    // Held by a restore install for its whole duration; the snapshot
    // scheduler try-locks it and skips its tick while it is held.
    std::mutex& restore_lock() { return restore_lock_; }

private:
    std::filesystem::path live_path_;
    GuardedConnection live_;
    GuardedConnection demo_;
    UnavailabilityText unavailable_;
    std::mutex restore_lock_;
    int instance_lock_fd_;
};

// The chosen connection, not yet locked. For the live database it carries
// the unavailability text to recheck once the connection lock is held.
struct DatabaseSelection {
    GuardedConnection* connection;
    UnavailabilityText* recheck; // null for the demo database
};

std::expected<DatabaseSelection, DbAccessError> select_database(DbState& state, std::optional<bool> is_demo);
std::expected<HeldConnection, DbAccessError> lock_database(const DatabaseSelection& selection);
std::expected<HeldConnection, DbAccessError> lock_selected_database(DbState& state, std::optional<bool> is_demo);

// Written only by the restore install.
void set_database_unavailable(DbState& state, std::string text);
void clear_database_unavailable(DbState& state);

} // namespace corvane::db
