#pragma once
// Telling a full disk apart from other failures of opening a database, so
// that the user is told to free space instead of being shown "disk I/O
// error". SQLite reports a full disk as SQLITE_FULL when a write fails with
// ENOSPC, but growing the shared-memory index of a WAL database fails as a
// plain I/O error; the free space of the folder settles those cases.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite_error.h"

namespace corvane::db {

// Below this much free space a database that cannot be read or written is
// taken to be out of room: a WAL file alone grows to about 4 MiB before a
// checkpoint, so less than this cannot hold a normal session of work.
inline constexpr std::uint64_t kLowDiskSpaceBytes = 8ull * 1024 * 1024;

struct DiskFull {
    std::filesystem::path folder;     // the folder that holds the database
    std::uint64_t available_bytes = 0; // free space there when the open failed
    std::uint64_t needed_bytes = 0;    // what the user is asked to free, at least
};

// Bytes that this process may still write in the file system of `folder`,
// or nothing when that cannot be read.
std::optional<std::uint64_t> available_disk_space(const std::filesystem::path& folder);

// Whether a failure with this SQLite error (or none) and this operating
// system error number (0 when none) was caused by a full disk, given the
// free space of the folder (nothing when unknown). Pure, for the rules alone.
bool failure_means_full_disk(const SqliteError* sqlite, int os_errno, std::optional<std::uint64_t> available);

// The full-disk reading of a failed open of `database` (in its folder), with
// how much the user should free: at least 100 MB, and at least twice the
// database, since a snapshot copy of it follows every start.
std::optional<DiskFull> full_disk_behind(const std::filesystem::path& database, const SqliteError* sqlite, int os_errno);

// "12 KB", "3.4 MB", "1.2 GB": decimal units, as file managers show them.
std::string format_disk_size(std::uint64_t bytes);

// What to tell the user: the folder, what is free, what to free and how.
std::string full_disk_advice(const DiskFull& full);

} // namespace corvane::db
