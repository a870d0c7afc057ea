#pragma once
// What the check of each snapshot found, kept by the file's identity: its
// device, inode, size, modification time and status-change time. A file
// that changes in any of these is checked again; a file the process wrote
// and checked itself is not checked a second time for the list. Only passing
// checks are kept: a file that failed is checked again at the next listing.
//
// The checks are also written beside the snapshots (kSnapshotChecksFileName),
// sealed with a code made from this computer's database key, so that the
// first listing after a launch need not read every snapshot again. A file
// whose seal does not match, made under another key, or changed by hand
// counts as no file: every snapshot is checked again. A snapshot with a
// non-empty write-ahead log beside it is never taken from the kept checks,
// since the log may change what the file reads as.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/snapshot_writer.h"

namespace corvane::db {

inline constexpr const char* kSnapshotChecksFileName = "snapshot-checks.json";

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    // Set by the system on every change of the file or its metadata (also
    // when its modification time is put back), never by a program.
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file itself (a link is followed, as the check opens it); none when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The summary of a backup file: from an earlier check of the same file when
// there was one, else from validate_backup_file, kept when it passed and the
// file did not change while it was read. A check of the same file that is
// already running (for another listing) is waited for, not run twice.
std::expected<BackupSummary, std::string> checked_backup_summary(const std::filesystem::path& path);

// What is known of a file without reading it: the summary of an earlier
// passing check of the same file, a check of the same file that failed in
// this process, or nothing yet.
struct KnownCheck {
    enum class State { Unchecked, Passed, Failed };
    State state = State::Unchecked;
    BackupSummary summary; // for Passed
};
KnownCheck known_backup_check(const std::filesystem::path& path);

// Keeps a passing check made elsewhere (right after a snapshot was written)
// and writes the folder's checks file.
void remember_backup_check(const std::filesystem::path& path, const BackupSummary& summary);

// Writes the folder's checks file with the kept checks of the files named
// (the folder's snapshots as just listed); the others are dropped. Nothing
// is written when nothing changed. A failure only costs a check at the next
// launch: it is logged, never reported.
void save_backup_checks(const std::filesystem::path& folder, const std::vector<std::string>& present_names);

// How many full checks checked_backup_summary has run in this process; for tests.
std::size_t backup_checks_run();

// Forgets what this process keeps in memory, as a new launch starts; for tests.
void forget_kept_backup_checks();

} // namespace corvane::db
