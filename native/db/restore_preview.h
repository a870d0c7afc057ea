#pragma once
// The first steps of a restore: the chosen backup is copied into a private
// staging file beside the live database (never through a link, never the live
// file or one of its working files, never a file that changes while it is
// read), checked, opened and kept as the one pending restore of the process
// under a random token. A file that does not open with this computer's key
// waits for its passphrase. Every later step proves that the staged file is
// still the one that was previewed, by its identity and its SHA-256 digest.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "base/key_material.h"
#include "db/snapshot_writer.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::db {

inline constexpr std::uint64_t kRestoreSizeLimit = 2'147'483'648; // 2 GiB; exactly this passes
inline constexpr std::chrono::seconds kPendingRestoreLifetime{600};

using Sha256Digest = std::array<unsigned char, 32>;

// The private copy of a chosen file; destroying it closes the handle and
// removes the file with its side files.
class StagedRestoreFile {
public:
    StagedRestoreFile() = default;
    StagedRestoreFile(std::filesystem::path path, int fd, dev_t device, ino_t inode, std::uint64_t size, Sha256Digest digest)
        : path_(std::move(path)), fd_(fd), device_(device), inode_(inode), size_(size), digest_(digest)
    {
    }
    StagedRestoreFile(StagedRestoreFile&& other) noexcept { *this = std::move(other); }
    StagedRestoreFile& operator=(StagedRestoreFile&& other) noexcept;
    StagedRestoreFile(const StagedRestoreFile&) = delete;
    StagedRestoreFile& operator=(const StagedRestoreFile&) = delete;
    ~StagedRestoreFile() { discard(); }

    void discard();
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    std::uint64_t size() const { return size_; }
    const Sha256Digest& digest() const { return digest_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t size_ = 0;
    Sha256Digest digest_{};
};

struct RestoreUnlock {
    enum class Kind { ComputerKey, Passphrase, PassphraseRequired };
    Kind kind = Kind::PassphraseRequired;
    SecretText passphrase; // Kind::Passphrase only
};

struct PendingRestore {
    std::string token;
    StagedRestoreFile staged;
    RestoreUnlock unlock;
    std::chrono::steady_clock::time_point registered;
};

struct RestorePreview {
    std::int64_t student_count = 0;
    std::int64_t session_count = 0;
    std::int64_t schema_version = 0;
    std::string token;
};
nlohmann::json to_json_value(const RestorePreview& preview);

struct RestoreRefusal {
    enum class Kind { PassphraseRequired, CannotOpen, Unencrypted, Other };
    Kind kind = Kind::Other;
    std::string message;    // Other: the failure's own text
    std::string token;      // PassphraseRequired
    std::string open_error; // CannotOpen: logged, never sent
};
RestoreRefusal other_refusal(std::string text);

// {kind, message} and, for "passphraseRequired", the token.
nlohmann::json restore_preview_error(const RestoreRefusal& refusal);

std::expected<int, std::string> open_regular_file_nofollow(const std::filesystem::path& path);
std::expected<std::pair<dev_t, ino_t>, std::string> file_identity(int fd);
std::expected<void, std::string> check_backup_size(std::uint64_t size, bool limit_applies);
std::expected<Sha256Digest, std::string> copy_with_digest(int source, int destination, std::uint64_t size);
std::expected<bool, std::string> staged_file_is_plaintext(const StagedRestoreFile& staged);

// L + suffix ends with "db.restoring": the candidate prepared beside the
// live database.
std::filesystem::path restore_candidate_path(const std::filesystem::path& live);

// The checks of a file opened for a restore, with every query bounded by a
// deadline that grows with the file's size: its schema holds exactly our
// objects for its version, then the validation of a backup.
std::expected<BackupSummary, std::string> validate_restore_source(Connection& conn, std::uint64_t file_size);

std::expected<StagedRestoreFile, std::string> stage_restore_source(const std::filesystem::path& source,
                                                                   const std::filesystem::path& live);

std::expected<RestorePreview, RestoreRefusal> open_restore_candidate(StagedRestoreFile staged,
                                                                     std::optional<SecretText> passphrase,
                                                                     std::optional<std::string> token);

std::expected<RestorePreview, RestoreRefusal> preview_restore_source(const std::filesystem::path& live,
                                                                     const std::filesystem::path& source);

std::expected<std::string, std::string> register_pending_restore(StagedRestoreFile staged, RestoreUnlock unlock,
                                                                 std::optional<std::string> token);

std::expected<PendingRestore, std::string>
take_pending_restore(const std::string& token,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

std::expected<void, std::string> verify_staged_file_unchanged(const StagedRestoreFile& staged);
std::expected<void, std::string> verify_staged_content(const StagedRestoreFile& staged);

std::expected<RestorePreview, RestoreRefusal> unlock_pending_restore_with_passphrase(const std::string& token,
                                                                                     SecretText passphrase);

std::expected<void, std::string> cancel_restore(const std::string& token);

// Empties the slot (tests, and the end of a confirmation).
void clear_pending_restore();
// Whether a restore is pending (tests).
bool restore_pending();

inline constexpr const char* kTokenUnknownText = "Restore preview token is unknown, expired, or already used.";

// Whether the open panel of this process handed the path out. A restore
// copies only a file the user picked there, never any path the page names.
using SourceChosen = std::function<bool(const std::string& path)>;
inline constexpr const char* kRestoreSourceNotChosenText =
    "Choose the backup to restore in the open dialog, then try again.";
std::expected<void, RestoreRefusal> require_chosen_source(const std::string& path, const SourceChosen& chosen);

void register_restore_preview_commands(commands::CommandTable& table);

} // namespace corvane::db
