#pragma once
// The page reaches the bundle inbox only through these commands: list the
// landed bundles (collecting those an earlier discard tombstoned), read a
// bundle's manifest and journal or one member, delete a bundle once it was
// taken in, discard one that cannot be, and export a bundle's files as plain
// copies for support. Reading repeats the landing's checks every time: the
// envelope under the paired phone's checkout key, the manifest, and the
// SHA-256 of every member handed out. Every failure is a plain text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_bridge/bundle_landing.h"
#include "commands/json_writer.h"

namespace corvane::commands {
class CommandTable;
}
namespace corvane::db {
class DbState;
}
namespace corvane::exports {
struct ChosenFolders;
}

namespace corvane::ble_bridge {

inline constexpr std::string_view kNoAppDataDir = "no app-data dir";

struct LandedBundleEntry {
    std::string token;
    // Last modification of BundleInbox/<token>, ms since the epoch; none when
    // it cannot be read or lies before the epoch.
    std::optional<std::int64_t> landed_at_ms;
    bool operator==(const LandedBundleEntry&) const = default;
};

// The key the phone authenticated the bundle's envelope with, from the
// stored pairing.
std::expected<ble_protocol::SecretKey, std::string> derive_landed_checkout_key(const BundleWorkspace& ws,
                                                                               std::string_view token);

// Hashes every landed manifest first, then holds the live and demo locks only
// to look up tombstones and revoke the tombstoned tokens' open checkouts; the
// tombstoned bundles are removed after the locks are released.
std::expected<std::vector<LandedBundleEntry>, std::string> list_landed_bundles(const std::filesystem::path& data_dir,
                                                                               db::DbState& databases);
// {"manifest":…,"manifestSha256":…,"journal":…}
std::expected<commands::JsonText, std::string> read_landed_bundle(const BundleWorkspace& ws, std::string_view token);
// The member's bytes in standard Base64.
std::expected<std::string, std::string> read_landed_clip(const BundleWorkspace& ws, std::string_view token,
                                                         std::string_view member_id);
std::expected<void, std::string> delete_landed_bundle(const std::filesystem::path& data_dir, std::string_view token);
// The discarded manifest's digest, when it was known.
std::expected<std::optional<std::string>, std::string> discard_retained_bundle(const std::filesystem::path& data_dir,
                                                                               db::DbState& databases,
                                                                               std::string_view token);
// Writes the plain files into a new folder "CorvaneBundle-<first 8 of the
// token>" inside `dest_dir`, which must be a folder the chooser handed out in
// this process; the new folder is private (0700), its files too (0600), and
// nothing existing is followed or overwritten. The new folder's path.
std::expected<std::string, std::string> export_retained_bundle(const std::filesystem::path& data_dir,
                                                               const exports::ChosenFolders& chosen,
                                                               std::string_view token, const std::string& dest_dir);

// The refusal of a destination the chooser did not hand out.
inline constexpr std::string_view kExportFolderNotChosen =
    "This folder wasn't chosen for the export. Choose the folder again in the export dialog.";

// "incomplete utf-8 byte sequence from index 3" and the like; none when the
// bytes are well-formed UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

void register_landed_bundle_commands(commands::CommandTable& table);

} // namespace corvane::ble_bridge
