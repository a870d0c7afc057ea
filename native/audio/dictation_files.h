#pragma once
// Dictation writes short-lived recordings to the temporary folder; a crash or
// a forced quit can leave them behind.
#include <filesystem>

namespace corvane::audio {

// Deletes every file in `folder` (the temporary folder by default) whose name
// begins "corvane_dictation_". Never fails: a file that cannot be deleted is
// logged and skipped. Returns how many were deleted.
int remove_leftover_dictation_files(const std::filesystem::path& folder = std::filesystem::temp_directory_path());

} // namespace corvane::audio
