#pragma once
// What the checkout code asks of the sealed bundle inbox under the
// application data folder: whether a bundle has landed for a token, the
// digest of its landed manifest, and the removal of its directory. Tokens
// name directories, so a token is checked before it reaches a path.
//
// Reading a landed manifest needs the inbox's sealing; the inbox installs
// that reader (set_landed_manifest_reader). Until it does, no landed
// manifest can be read, and a discard writes no tombstone.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ble_bridge {

// 8 to 64 bytes; the first a lowercase ASCII letter or a digit, every one a
// lowercase letter, a digit, "_" or "-". The refusal reads
// unsafe token "…" (the token quoted, with escapes).
std::expected<std::string, std::string> validate_bundle_token(std::string_view token);

// The application data directory, or none when it cannot be resolved.
std::optional<std::filesystem::path> app_data_dir_opt();

std::filesystem::path inbox_entry_path(const std::filesystem::path& data_dir, std::string_view name);
std::filesystem::path staging_entry_path(const std::filesystem::path& data_dir, std::string_view name);
// BundleInbox/<token> exists. The token must have been validated.
bool landed_bundle_exists(const std::filesystem::path& data_dir, std::string_view token);
// A token that passes the rule, with a resolved data directory and a landed
// directory under it.
bool token_is_landed(const std::optional<std::filesystem::path>& data_dir, std::string_view token);

// Removes BundleInbox/<token> (a missing one is fine, a symbolic link is
// refused and left) and then the token's staging directory (failures ignored).
std::expected<void, std::string> remove_landed_bundle_dir(const std::filesystem::path& data_dir, std::string_view token);

// The lowercase hex SHA-256 of the landed manifest.json's plaintext, or none
// when it cannot be read for any reason.
using LandedManifestReader =
    std::function<std::optional<std::string>(const std::filesystem::path& data_dir, std::string_view token)>;
void set_landed_manifest_reader(LandedManifestReader reader);
std::optional<std::string> landed_manifest_sha256(const std::filesystem::path& data_dir, std::string_view token);

} // namespace corvane::ble_bridge
