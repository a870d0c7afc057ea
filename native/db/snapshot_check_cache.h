#pragma once
// What the check of each snapshot found, kept for the life of the process by
// the file's identity: its device, inode, size and modification time. A file
// that changes in any of these is checked again; a file the process wrote and
// checked itself is never checked a second time for the list. Only passing
// checks are kept: a file that failed is checked again at the next listing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/snapshot_writer.h"

namespace corvane::db {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file itself (a link is followed, as the check opens it); none when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The summary of a backup file: from an earlier check of the same file when
// there was one, else from validate_backup_file, kept when it passed and the
// file did not change while it was read.
std::expected<BackupSummary, std::string> checked_backup_summary(const std::filesystem::path& path);

// Keeps a passing check made elsewhere (right after a snapshot was written).
void remember_backup_check(const std::filesystem::path& path, const BackupSummary& summary);

// How many checks are kept; for tests.
std::size_t kept_backup_checks();

} // namespace corvane::db
