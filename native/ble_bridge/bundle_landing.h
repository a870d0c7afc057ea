#pragma once
// What the puller does with the files of a returned bundle: stages chunks
// under BundleStaging/<token>/, checks the staged manifest, envelope and
// members, checks a bundle that already landed, and lands a verified bundle
// by sealing its files into BundleInbox/<token> (bundle_inbox.h).
//
// All of it is synchronous file work on the puller's thread; nothing here
// emits events or talks to the phone. Nothing follows a symbolic link, and a
// token or member id is checked before it becomes part of a path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_bridge/bundle_inbox.h"
#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/wire_record.h"
#include "companion_keys/credential_lane.h"

namespace corvane::ble_bridge {

// ---- The bundle's JSON ----

struct BundleMember {
    std::string id;
    std::string kind;
    std::string sha256;
    std::uint64_t size = 0;

    static constexpr std::string_view record_name = "BundleMember";
    static constexpr auto keys()
    {
        using ble_protocol::required_key;
        return std::tuple{required_key("id", &BundleMember::id), required_key("kind", &BundleMember::kind),
                          required_key("sha256", &BundleMember::sha256), required_key("size", &BundleMember::size)};
    }
    bool operator==(const BundleMember&) const = default;
};

struct BundleManifest {
    std::uint8_t v = 0;
    std::string token;
    std::vector<BundleMember> members;

    static constexpr std::string_view record_name = "BundleManifest";
    static constexpr auto keys()
    {
        using ble_protocol::required_key;
        return std::tuple{required_key("v", &BundleManifest::v), required_key("token", &BundleManifest::token),
                          required_key("members", &BundleManifest::members)};
    }
    bool operator==(const BundleManifest&) const = default;
};

struct BundleEnvelopePayload {
    std::uint8_t v = 0;
    std::string token;
    std::uint64_t sealed_at = 0;
    std::string manifest_sha256;

    static constexpr std::string_view record_name = "BundleEnvelopePayload";
    static constexpr auto keys()
    {
        using ble_protocol::required_key;
        return std::tuple{required_key("v", &BundleEnvelopePayload::v),
                          required_key("token", &BundleEnvelopePayload::token),
                          required_key("sealed_at", &BundleEnvelopePayload::sealed_at),
                          required_key("manifest_sha256", &BundleEnvelopePayload::manifest_sha256)};
    }
    bool operator==(const BundleEnvelopePayload&) const = default;
};

// The envelope is one sealed frame of this plane, epoch 0, sequence 0.
inline constexpr std::uint8_t kBundleEnvelopePlane = 2;

// "manifest.json", "envelope.json", "journal.jsonl" or "clips/<N>.aac" with
// N one optional "+" and decimal digits up to 2^32 - 1; anything else is an
// unsafe member id.
std::expected<BundleFileKind, StagingError> parse_member_id(std::string_view id);

// ---- Where the files are, and the pairing behind the bundle key ----

using PairingVault = std::function<std::expected<companion_keys::VaultResult, std::string>(companion_keys::VaultTask)>;

// What one landing works on: the application data directory and the vault
// that holds the pairing record (empty: the process's companion lane).
struct BundleWorkspace {
    std::filesystem::path data_dir;
    PairingVault vault;

    // The steps of a landing, for a test that stops the process after one.
    enum class LandingStep { Cleared, Listed, FileSealed, Sealed, Renamed, InboxSynced, StagingRemoved };
    std::function<void(LandingStep)> after_landing_step;
    // The bytes free on the disk of the data folder (none: unknown); empty:
    // what the file system says. A test stands in a full disk here.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// The workspace of the application data directory, or none when that cannot
// be resolved.
std::optional<BundleWorkspace> app_bundle_workspace(PairingVault vault = {});

std::filesystem::path staged_member_path(const BundleWorkspace& ws, std::string_view token, const BundleFileKind& kind);

// ---- Staging ----

std::optional<std::uint64_t> staged_member_len(const BundleWorkspace& ws, std::string_view token,
                                               const BundleFileKind& kind);
// Appends when `offset` equals the staged length; returns the new length.
std::expected<std::uint64_t, StagingError> append_staged_chunk(const BundleWorkspace& ws, std::string_view token,
                                                               std::string_view member_id, std::uint64_t offset,
                                                               ble_protocol::ByteView data);
std::expected<void, StagingError> remove_staged_member(const BundleWorkspace& ws, std::string_view token,
                                                       const BundleFileKind& kind);
std::optional<InboxBytes> read_staged_member(const BundleWorkspace& ws, std::string_view token,
                                             const BundleFileKind& kind);

// ---- Checks ----

// The staged manifest when its bytes hash to the announced digest, it parses
// and every member id it lists is a safe one.
std::optional<BundleManifest> load_staged_manifest(const BundleWorkspace& ws, std::string_view token,
                                                   std::string_view announced_sha256);

std::optional<ble_protocol::SecretKey> bundle_key_for_token(const BundleWorkspace& ws, std::string_view token);

struct EnvelopeError {
    enum class Kind { Missing, Frame, TokenMismatch, DigestMismatch, Malformed };
    Kind kind = Kind::Missing;
    ble_protocol::CheckedFrameError frame; // Frame
    std::string detail;                    // Malformed
    // Every text begins with "envelope_invalid: ".
    std::string text() const;
};
std::expected<BundleEnvelopePayload, EnvelopeError> check_envelope(const ble_protocol::SecretKey& key,
                                                                    std::string_view token,
                                                                    ble_protocol::ByteView manifest_bytes,
                                                                    ble_protocol::ByteView envelope_bytes);
// None when the staged envelope is valid, else why not.
std::optional<std::string> check_staged_envelope(const BundleWorkspace& ws, std::string_view token);

struct LandedVerdict {
    enum class Kind { Valid, Superseded, Unreadable };
    Kind kind = Kind::Valid;
    std::string text; // Unreadable
    bool operator==(const LandedVerdict&) const = default;
};
LandedVerdict check_landed_bundle(const BundleWorkspace& ws, std::string_view token);

// True when the staged file has the member's size and digest; an empty member
// is complete once its (possibly absent) file is empty.
std::expected<bool, StagingError> verify_staged_member(const BundleWorkspace& ws, std::string_view token,
                                                       const BundleFileKind& kind, const BundleMember& member);
// Lowercase hex SHA-256 of a file read 1 MiB at a time without following a link.
std::expected<std::string, std::error_code> sha256_file_nofollow(const std::filesystem::path& path);

// The kinds of the files in a bundle directory (staged or landed), in
// directory order. What is no file of a bundle (a stray file, a folder other
// than clips/) is left out with a warning; a symbolic link anywhere, or a
// folder that cannot be read, fails the listing.
std::expected<std::vector<BundleFileKind>, std::string> list_staged_files(const std::filesystem::path& bundle_dir);

// ---- Landing ----

// Seals the manifest, the envelope and the members the verified manifest
// lists (nothing else the staging directory may hold) into
// BundleInbox/<token>.sealing, then renames it to BundleInbox/<token> and
// removes the staging directory.
std::expected<void, StagingError> land_bundle(const BundleWorkspace& ws, std::string_view token,
                                              const BundleManifest& manifest);

} // namespace corvane::ble_bridge
