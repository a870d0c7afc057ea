#pragma once
// A bound on every query of a connection to a file the user chose. Such a
// file's schema is not ours until it is checked: a view that recurses for
// ever makes a plain COUNT(*) run for ever. While a deadline is in force, a
// statement that runs past it stops with SQLITE_INTERRUPT, and the deadline
// turns the failure into one sentence that says what happened.
#include <chrono>
#include <cstdint>
#include <string>

#include "db/connection.h"

namespace corvane::db {

// How long the checks of a restore source of this size may take, all
// queries together: two minutes, and a second more for every 2 MiB, which is
// far beyond what an intact file of that size needs.
std::chrono::steady_clock::duration restore_query_limit(std::uint64_t file_size);

inline constexpr const char* kRestoreCheckStoppedText =
    "Corvane stopped checking this backup because it took far longer than a file of its size needs, so the restore "
    "was stopped. Your current database has NOT been changed. The file may be damaged or altered; choose a different "
    "backup.";

class QueryDeadline {
public:
    QueryDeadline(Connection& conn, std::chrono::steady_clock::duration limit);
    QueryDeadline(const QueryDeadline&) = delete;
    QueryDeadline& operator=(const QueryDeadline&) = delete;
    ~QueryDeadline();

    bool expired() const { return expired_; }
    // The stop text once the deadline has passed, else the failure as it was.
    std::string explain(std::string failure) const;

private:
    static int check(void* self);

    Connection& conn_;
    std::chrono::steady_clock::time_point deadline_;
    bool expired_ = false;
};

} // namespace corvane::db
