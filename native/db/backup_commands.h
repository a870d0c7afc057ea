#pragma once
// Copies of the database that leave the data folder: a backup of the live
// database and the export of a managed snapshot, each saved to a file the
// user chose and encrypted with a passphrase of the user's (never with this
// computer's key, so it restores on another computer or after the keychain
// was reset), and a manual snapshot taken into the snapshots folder.
//
// A destination is written only when the save dialog handed it out in this
// process, never inside the application's own data folder or a system
// folder, and only by renaming a complete, synced copy over it: the old file
// stays as it was whenever a step fails.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "db/db_state.h"
#include "db/durable_file.h"
#include "base/key_material.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::db {

inline constexpr std::size_t kMinimumPassphraseLength = 12; // Unicode code points

// The passphrase when it has at least 12 code points; a rejected one is
// wiped before the failure is returned.
std::expected<void, std::string> check_backup_passphrase(SecretText& passphrase);

// "Invalid snapshot name." for a name with a path separator, "Not a managed
// snapshot." for any other name that is not a snapshot's.
std::expected<void, std::string> check_snapshot_file_name(std::string_view file_name);

// The canonical form of a path the user chose (of its folder when the file
// does not exist yet); refuses ".." components and system folders.
std::expected<std::filesystem::path, std::string> validate_user_file_path(const std::filesystem::path& path);

// Refuses a destination inside the application's data folder (the one in use
// and the one of the built-in identifier).
std::expected<void, std::string> refuse_app_data_destination(const std::filesystem::path& resolved,
                                                             std::string_view bundle_identifier);

// A staged copy beside its destination, removed unless it is published.
struct StagedCopy {
    std::unique_ptr<StagingFileGuard> guard;
    std::filesystem::path destination;
};

// Copies the source's bytes into a synced private staging file (0600) in
// `private_folder`, the data folder, after sweeping the staging files that a
// killed backup left there and beside the destination. The texts are the
// inner texts of the two commands' wrappers.
std::expected<StagedCopy, std::string> stage_raw_copy(const std::filesystem::path& source,
                                                      const std::filesystem::path& private_folder,
                                                      const std::filesystem::path& destination);

// Re-keys the staged copy from this computer's key to the passphrase, syncs
// it and renames it over the destination; across file systems, through a
// hidden staging file (0600) beside the destination.
std::expected<void, std::string> publish_passphrase_copy(StagedCopy staged, const SecretText& passphrase);

std::expected<void, std::string> rekey_copy_with_passphrase(const std::filesystem::path& staged,
                                                            const SecretText& passphrase);

// The whole chain, for a closed source file (a snapshot).
std::expected<void, std::string> write_passphrase_copy(const std::filesystem::path& source,
                                                       const std::filesystem::path& private_folder,
                                                       const std::filesystem::path& destination,
                                                       const SecretText& passphrase);

// Whether the save dialog handed this path out in this process.
using DestinationChosen = std::function<bool(const std::string& path)>;

std::expected<void, std::string> backup_database(DbState& state, const std::string& path, SecretText passphrase,
                                                 std::string_view bundle_identifier, const DestinationChosen& chosen);

std::expected<void, std::string> export_snapshot(const std::filesystem::path& data_folder, const std::string& file_name,
                                                 const std::string& dest_path, SecretText passphrase,
                                                 std::string_view bundle_identifier, const DestinationChosen& chosen);

std::expected<void, std::string> create_snapshot_now(DbState& state, const std::filesystem::path& data_folder);

// Our own text: a destination the page names without the save dialog having
// offered it is refused.
inline constexpr const char* kDestinationNotChosenText =
    "Choose where to save the file in the save dialog, then try again.";

void register_backup_commands(commands::CommandTable& table);

} // namespace corvane::db
