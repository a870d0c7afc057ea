#include "db/disk_space.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace corvane::db {

namespace {

constexpr std::uint64_t kMinimumToFree = 100ull * 1000 * 1000;

} // namespace

std::optional<std::uint64_t> available_disk_space(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool failure_means_full_disk(const SqliteError* sqlite, int os_errno, std::optional<std::uint64_t> available)
{
    auto no_room = [](int number) { return number == ENOSPC || number == EDQUOT; };
    if (no_room(os_errno)) return true;
    int primary = sqlite ? sqlite->code & 0xff : SQLITE_OK;
    if (primary == SQLITE_FULL) return true;
    // The system's error number is kept from the last failed system call, so
    // it speaks for this failure only when the failure was one of I/O (a file
    // that could not be created or written).
    bool io_failure = primary == SQLITE_IOERR || os_errno == EIO;
    if ((io_failure || primary == SQLITE_CANTOPEN) && sqlite && no_room(sqlite->system_errno)) return true;
    // An I/O error says nothing more of its cause; with next to no room left
    // the lack of room is the likely one, and freeing space is the right advice.
    return io_failure && available && *available < kLowDiskSpaceBytes;
}

std::optional<DiskFull> full_disk_behind(const std::filesystem::path& database, const SqliteError* sqlite, int os_errno)
{
    std::filesystem::path folder = database.has_parent_path() ? database.parent_path() : std::filesystem::path(".");
    std::optional<std::uint64_t> available = available_disk_space(folder);
    if (!failure_means_full_disk(sqlite, os_errno, available)) return std::nullopt;
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(database, ec);
    if (ec) size = 0;
    return DiskFull{folder, available.value_or(0), std::max(kMinimumToFree, 2 * size)};
}

std::string format_disk_size(std::uint64_t bytes)
{
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    if (value < 10.0) return fmt::format("{:.1f} {}", value, kUnits[unit]);
    return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::string full_disk_advice(const DiskFull& full)
{
    return fmt::format("The disk that holds Corvane's data folder ({}) is full: {} is free. Free at least {} on that disk, "
                       "for example by emptying the Trash or moving large files such as videos and downloads to another "
                       "drive, then open Corvane again.",
                       full.folder.string(), full.available_bytes == 0 ? std::string("nothing") : format_disk_size(full.available_bytes),
                       format_disk_size(full.needed_bytes));
}

} // namespace corvane::db
