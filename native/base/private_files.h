#pragma once
// The application data folder holds student records: the databases, their
// snapshots, state files and anything staged there. It and every folder in it
// are readable by the owner only (0700), every file in it likewise (0600).
//
// The modes are set where each file or folder is made, not by a process-wide
// umask: a document the user exports to a folder of their choosing gets the
// modes the user's other files get (kOrdinaryFileMode, less the umask).
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::platform {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kOrdinaryFileMode = 0666;

// Creates the folder and whichever of its parents are missing, each one it
// creates with kPrivateFolderMode. Folders that already exist are left as
// they are (a parent may be the user's own folder). The error is the
// system's error for the first folder that could not be made.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

struct PrivacyOutcome {
    std::size_t changed = 0;           // folders and files whose mode was tightened
    std::vector<std::string> failures; // "<path>: <reason>", one per item left as it was
};

// Tightens an existing folder: the folder itself and every folder below it to
// kPrivateFolderMode, every other entry to kPrivateFileMode. Symbolic links
// are neither changed nor followed. Only modes that differ are changed.
PrivacyOutcome make_folder_private(const std::filesystem::path& folder);

} // namespace corvane::platform
