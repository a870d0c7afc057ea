#pragma once
// The sealed bundle inbox under the application data folder, and the small
// file operations the puller and the landing share with it.
//
//   BundleInbox/<token>/             a landed bundle, every file sealed
//   BundleInbox/<token>.sealing/     a landing in progress (one rename away)
//   BundleStaging/<token>/           what the puller has received so far
//
// Every file of a landed bundle is a SealedInboxFile: ChaCha20-Poly1305 under
// a key derived from the database key, bound to its token and file name, so
// the inbox is unreadable without the unlocked database and a file copied to
// another bundle or name no longer opens. Nothing here follows a symbolic
// link; tokens name directories, so a token passes validate_bundle_token
// before it reaches a path. Staging and inbox folders are private (0700) and
// their files too (0600): they hold student records.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_protocol/companion_crypto.h"

namespace corvane::ble_bridge {

using InboxBytes = std::vector<std::uint8_t>;

// ---- Errors ----

// The value between double quotes; '"' and '\' escaped with a backslash, tab,
// carriage return and line feed as \t \r \n, other control characters as
// \u{hex}, everything else unchanged.
std::string quoted_form(std::string_view value);

struct StagingError {
    enum class Kind { OffsetGap, UnsafeMemberId, UnsafeToken, Io };
    Kind kind = Kind::Io;
    std::uint64_t expected = 0; // OffsetGap
    std::uint64_t got = 0;      // OffsetGap
    std::string value;          // the member id, the token, or the io text

    static StagingError offset_gap(std::uint64_t expected, std::uint64_t got);
    static StagingError unsafe_member_id(std::string_view id);
    static StagingError unsafe_token(std::string_view token);
    static StagingError io(std::string text);

    // "offset gap: expected 3, got 0", "unsafe member id \"…\"",
    // "unsafe token \"…\"", "staging io: …".
    std::string text() const;
    bool operator==(const StagingError&) const = default;
};

struct InboxReadError {
    enum class Kind { Missing, Unreadable };
    Kind kind = Kind::Missing;
    std::string detail; // Unreadable

    static InboxReadError missing() { return {}; }
    static InboxReadError unreadable(std::string detail) { return {Kind::Unreadable, std::move(detail)}; }
    // "missing", or "can't be read on this computer (…)".
    std::string text() const;
    bool operator==(const InboxReadError&) const = default;
};

// ---- Tokens, kinds and paths ----

// 8 to 64 bytes; the first a lowercase ASCII letter or a digit, every one a
// lowercase letter, a digit, "_" or "-".
std::expected<std::string, StagingError> validate_bundle_token(std::string_view token);

struct BundleFileKind {
    enum class Type : std::uint8_t { Manifest = 0, Envelope = 1, Journal = 2, Clip = 3 };
    Type type = Type::Manifest;
    std::uint32_t clip = 0; // Clip

    static BundleFileKind manifest() { return {Type::Manifest, 0}; }
    static BundleFileKind envelope() { return {Type::Envelope, 0}; }
    static BundleFileKind journal() { return {Type::Journal, 0}; }
    static BundleFileKind clip_number(std::uint32_t n) { return {Type::Clip, n}; }
    bool operator==(const BundleFileKind&) const = default;
};

// "manifest.json", "envelope.json", "journal.jsonl", "clips/<n>.aac" (n in
// decimal without leading zeros).
std::string bundle_file_name(const BundleFileKind& kind);

// The application data directory, or none when it cannot be resolved.
std::optional<std::filesystem::path> app_data_dir_opt();

std::filesystem::path inbox_entry_path(const std::filesystem::path& data_dir, std::string_view name);
std::filesystem::path staging_entry_path(const std::filesystem::path& data_dir, std::string_view name);
// BundleInbox/<token> exists (examined without following a link). The token
// must have been validated.
bool landed_bundle_exists(const std::filesystem::path& data_dir, std::string_view token);

// ---- Files without following links ----

// An owned, movable file descriptor, closed when dropped.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class OpenNofollowMode {
    Read,      // read only
    CreateNew, // a new private file for appending writes; fails if anything is at the path
    Append,    // append to an existing file
};
// Always O_NOFOLLOW and O_CLOEXEC. A created file gets 0600.
std::expected<OwnedFd, std::error_code> open_nofollow(const std::filesystem::path& path, OpenNofollowMode mode);
std::expected<InboxBytes, std::error_code> read_file_nofollow(const std::filesystem::path& path);
// Refuses only a symbolic link (examined with lstat): "refusing symlinked
// directory <path>" as a staging io error. A missing path passes.
std::expected<void, StagingError> refuse_symlinked_dir(const std::filesystem::path& path);
// refuse_symlinked_dir of the path's parent; success when it has none.
std::expected<void, StagingError> refuse_symlinked_parent(const std::filesystem::path& path);
// Flushes a folder to stable storage.
std::expected<void, std::error_code> sync_dir(const std::filesystem::path& path);
// Creates `path` (below `data_dir`) and its missing parents up to the data
// directory, each with 0700; a symbolic link on the way is refused (ELOOP),
// so nothing is ever made outside the data directory.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& path);
// Writes all of the bytes to the descriptor.
std::expected<void, std::error_code> write_all(int fd, ble_protocol::ByteView bytes);

// ---- Sealed files ----

// "CVBX" | 0x01 | nonce (12) | ciphertext (n) | tag (16)
struct SealedInboxFile {
    static constexpr std::string_view kMagic = "CVBX";
    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kNonceOffset = 5;
    static constexpr std::size_t kCiphertextOffset = 17;
    static constexpr std::size_t kOverhead = 33;
};

// label | 0x00 | token | 0x00 | file name of the kind
InboxBytes inbox_file_aad(std::string_view token, const BundleFileKind& kind);
// HKDF-SHA-256 of the cached database key; "no database key installed" when
// there is none.
std::expected<ble_protocol::SecretKey, std::string> derive_inbox_key();
// The sealed container of the plaintext under a fresh nonce.
std::expected<InboxBytes, std::string> seal_inbox_bytes(const ble_protocol::SecretKey& key, std::string_view token,
                                                        const BundleFileKind& kind, ble_protocol::ByteView plaintext);
// Creates `path` (CreateNew), writes the sealed plaintext, flushes and closes.
std::expected<void, std::string> write_sealed_file(const std::filesystem::path& path,
                                                   const ble_protocol::SecretKey& key, std::string_view token,
                                                   const BundleFileKind& kind, ble_protocol::ByteView plaintext);
// The plaintext of BundleInbox/<token>/<file name of kind>.
std::expected<InboxBytes, InboxReadError> read_sealed_inbox_file(const std::filesystem::path& data_dir,
                                                                 std::string_view token, const BundleFileKind& kind);
// Lowercase hex SHA-256 of the plaintext, or none when it cannot be read.
std::optional<std::string> landed_file_sha256(const std::filesystem::path& data_dir, std::string_view token,
                                              const BundleFileKind& kind);

std::array<std::uint8_t, 32> sha256_digest(ble_protocol::ByteView bytes);
std::string sha256_hex(ble_protocol::ByteView bytes);
std::string hex_lower(ble_protocol::ByteView bytes);

// ---- Removal, listing, sweep ----

// Refuses a symlinked BundleInbox/<token> and removes nothing then; a missing
// directory is success; afterwards the token's staging directory goes too.
std::expected<void, std::string> remove_landed_bundle_dir(const std::filesystem::path& data_dir, std::string_view token);
// Removes BundleStaging/<token> unless it is a symbolic link; failures ignored.
void remove_staging_dir(const std::filesystem::path& data_dir, std::string_view token);
// The landed tokens, sorted in byte order.
std::vector<std::string> list_inbox_tokens(const std::filesystem::path& data_dir);

// Removes staging directories of valid tokens untouched for longer than
// `max_age` whose token `still_queued` does not claim. Returns how many went.
std::size_t purge_stale_staging(const std::filesystem::path& data_dir, std::chrono::seconds max_age,
                                const std::function<bool(std::string_view token)>& still_queued);
// How long an abandoned staging directory is kept before the start-up sweep
// removes it (nothing is queued before the bridge starts).
inline constexpr std::chrono::seconds kStagingMaxAge = std::chrono::hours(24 * 14);

// Start-up: removes interrupted landings (<token>.sealing), the staging
// directories of landed tokens and abandoned staging directories.
void sweep_bundle_inbox(const std::filesystem::path& data_dir);

// The start-up step of the inbox: the sweep with the application data
// directory (nothing when it cannot be resolved) and the landed-manifest
// reader of the checkout code.
void start_bundle_inbox();

} // namespace corvane::ble_bridge
