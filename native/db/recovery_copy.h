#pragma once
// What the recovery window's restore sets aside before it replaces a live
// database that would not open: the damaged file set, copied for support into
// recovery/damaged-{stamp} through a staging folder that is synced and then
// published by one rename, and, after a restore under a new key, the
// snapshots folder whose files were encrypted with the lost key.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace corvane::db {

// The data folder's snapshots folder as text; bytes that are not valid UTF-8
// become the replacement character. The recovery page opens its file dialog
// there.
std::string snapshots_dir_path(const std::filesystem::path& data_folder);

// The UTC time stamp of now ("%Y%m%dT%H%M%SZ"), read from SQLite's clock on a
// private in-memory connection.
std::expected<std::string, std::string> recovery_copy_stamp();

// Copies the live database and its existing -wal, -shm and -journal files
// into "damaged-{stamp}" (or "damaged-{stamp}-1", -2, ... when that is taken)
// inside `recovery_folder`. Every file and both folders are synced; a copy
// that fails half-way leaves no staging folder behind. Returns the published
// folder.
std::expected<std::filesystem::path, std::string>
make_recovery_copy(const std::filesystem::path& recovery_folder, const std::filesystem::path& live,
                   const std::function<std::expected<std::string, std::string>()>& stamp = recovery_copy_stamp);

// Moves the snapshots folder to "snapshots" inside the recovery folder and
// makes an empty snapshots folder in its place. Refused when the destination
// exists; the only failures leave the snapshots folder where it was. Returns
// the moved folder.
std::expected<std::filesystem::path, std::string> move_snapshots_aside(const std::filesystem::path& snapshots,
                                                                       const std::filesystem::path& recovery_folder);

} // namespace corvane::db
