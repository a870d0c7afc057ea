#pragma once
// Durable publishing: a file that must survive a crash in one piece is
// written under a staging name beside its final name, synced to the device,
// then published by a rename (or a hard link that never overwrites), and its
// folder synced so that the new name survives a power loss as well.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/private_files.h"

namespace corvane::db {

// The next value of the process-wide staging counter (starts at 0). Every
// staging name and every automatic-backup failure id draws from it.
std::uint64_t next_staging_seq();

// "{final name}.{pid}.{seq}.tmp": never ends in ".db", so a staged file is
// never taken for a snapshot.
std::string staging_file_name(const std::string& final_name);
// The staging path in the folder of `final_path`.
std::filesystem::path staging_path_for(const std::filesystem::path& final_path);

// The path's text with the suffix appended (side files: "-wal", "-shm", ...).
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Removes path-wal, path-shm and path-journal, ignoring every error.
void remove_side_files(const std::filesystem::path& path);
// Removes the file, then its side files, ignoring every error.
void remove_database_file_set(const std::filesystem::path& path);

// Owns a staged file until it is published. Destroying an armed guard removes
// the staged file with its side files, on every way out of the writer.
class StagingFileGuard {
public:
    explicit StagingFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    StagingFileGuard(const StagingFileGuard&) = delete;
    StagingFileGuard& operator=(const StagingFileGuard&) = delete;
    ~StagingFileGuard();

    const std::filesystem::path& path() const { return path_; }
    bool armed() const { return armed_; }
    // Called right after the staged file was renamed onto its final name.
    void disarm() { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

// Flushes data and metadata of an open descriptor to the device, retrying
// when interrupted. The error is the system's text.
std::expected<void, std::string> full_sync(int fd);

// Opens the file, flushes it fully and closes it.
std::expected<void, std::string> full_sync_file(const std::filesystem::path& path);

// Makes the directory entry of a published name durable.
std::expected<void, std::string> sync_parent_directory(const std::filesystem::path& final_path);

// Writes `content` to a staging file beside `final_path`, syncs it, renames it
// over `final_path` and syncs the folder. Before the rename, a failure leaves
// the previous file untouched and no staging file behind. The file is the
// owner's alone unless `mode` says otherwise: a file published outside the
// data folder at the user's request passes platform::kOrdinaryFileMode and
// gets what the user's umask allows.
std::expected<void, std::string> publish_file_replacing(const std::filesystem::path& final_path,
                                                        const std::string& content,
                                                        mode_t mode = platform::kPrivateFileMode);

} // namespace corvane::db
