#pragma once
// A downloaded file is used only once its content is proven: its SHA-256
// digest is compared with the pinned one and only a matching file is renamed
// into place, after which the folder is synced so that the new name survives
// a crash.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::downloads {

inline constexpr const char* kDiskFullText =
    "There isn't enough free disk space to download the AI model. Free up space, then retry the download.";
inline constexpr const char* kGenericFailureText = "The AI model could not be downloaded. Retry the download.";

// 64 lower-case hexadecimal characters, read through a 1 MiB buffer.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// Checks the part file against `expected_sha256` (byte for byte) and renames
// it to `final_path`; a mismatch removes the part file.
std::expected<void, std::string> verify_and_publish(const std::filesystem::path& part_path,
                                                    const std::filesystem::path& final_path,
                                                    const std::string& expected_sha256);

// 200..299 pass; anything else is "Download failed: HTTP {}".
std::expected<void, std::string> check_download_status(long status);

// The user's text for a download failure: the disk-full text or the generic one.
std::string model_download_failure_text(std::string_view failure);

} // namespace corvane::downloads
