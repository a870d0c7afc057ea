#pragma once
// The staging files of a save: a file written beside its destination under a
// name of its own, ".corvane-export-<pid>-<n>.tmp", then synced and renamed
// over the destination. Exports, records files and backups all name theirs
// this way, so that one sweep of a folder removes what an interrupted save of
// any of them left there.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace corvane::platform {

// The name of a staging file: ".corvane-export-<pid>-<n>.tmp".
std::string export_staging_name(pid_t pid, std::uint64_t n);

// The process-wide counter of staging-file creation attempts.
std::atomic<std::uint64_t>& export_staging_counter();

// Staging files that a process which is no longer running left in `folder`;
// each removed one is logged. Our own and those of a live process stay.
void sweep_export_staging_files(const std::filesystem::path& folder);

} // namespace corvane::platform
