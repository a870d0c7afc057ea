#pragma once
// A downloaded file is used only once its content is proven: its SHA-256
// digest is compared with the pinned one and only a matching file is renamed
// into place, after which the folder is synced so that the new name survives
// a crash.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvane::downloads {

inline constexpr const char* kDiskFullText =
    "There isn't enough free disk space to download the AI model. Free up space, then retry the download.";
inline constexpr const char* kGenericFailureText = "The AI model could not be downloaded. Retry the download.";

// Lower-case hexadecimal digits of a digest's bytes.
std::string hex_digest(const unsigned char* digest, std::size_t length);

// 64 lower-case hexadecimal characters, read through a 1 MiB buffer.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// Checks the part file against `expected_sha256` (byte for byte) and renames
// it to `final_path`; a mismatch removes the part file.
std::expected<void, std::string> verify_and_publish(const std::filesystem::path& part_path,
                                                    const std::filesystem::path& final_path,
                                                    const std::string& expected_sha256);

// Renames the part file to `final_path` when `computed` (the digest of the
// part file's bytes) equals `expected_sha256`, byte for byte; a mismatch
// removes the part file.
std::expected<void, std::string> publish_if_digest_matches(const std::filesystem::path& part_path,
                                                           const std::filesystem::path& final_path,
                                                           const std::string& expected_sha256, const std::string& computed);

// Hashes a file that is still being written, from its first byte, on a
// thread of its own: it reads back (from the page cache, where the bytes
// were just written) as far as `ready` says the bytes from the start are in
// place, and waits for more. The digest is of the file's own bytes, read
// through a 1 MiB buffer as `sha256_file_hex` reads them.
class FollowingDigest {
public:
    FollowingDigest(const std::filesystem::path& path, std::uint64_t size, std::function<std::uint64_t()> ready);
    ~FollowingDigest(); // stops without finishing
    FollowingDigest(const FollowingDigest&) = delete;
    FollowingDigest& operator=(const FollowingDigest&) = delete;

    // More bytes may be in place.
    void poke();
    // Once every byte is in place: the digest, or the failure of
    // `sha256_file_hex` in the same words.
    std::expected<std::string, std::string> finish();
    std::uint64_t hashed() const { return hashed_.load(); }

private:
    void run();

    std::filesystem::path path_;
    std::uint64_t size_;
    std::function<std::uint64_t()> ready_;
    std::atomic<std::uint64_t> hashed_{0};
    std::mutex lock_;
    std::condition_variable poked_;
    bool stopping_ = false;
    bool finishing_ = false;
    std::optional<std::expected<std::string, std::string>> result_;
    std::thread thread_;
};

// 200..299 pass; anything else is "Download failed: HTTP {}".
std::expected<void, std::string> check_download_status(long status);

// The user's text for a download failure: the disk-full text or the generic one.
std::string model_download_failure_text(std::string_view failure);

} // namespace corvane::downloads
