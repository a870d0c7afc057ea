#pragma once
// The copies of a damaged database that a restore at start-up sets aside in
// the data folder's "recovery" folder ("damaged-…"), for support. They can
// be large and nothing removes them by itself, so the Privacy and Data screen
// lists them and removes one at the user's request.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::commands {
class CommandTable;
}

namespace corvane::db {

struct RecoveryFolder {
    std::string name;              // e.g. "damaged-20260102T030405Z" or "damaged-20260102T030405Z-1"
    std::uint64_t size_bytes = 0;  // regular files below it, links not followed
    std::int64_t modified_unix = 0;
    bool operator==(const RecoveryFolder&) const = default;
};
void to_json(nlohmann::json& out, const RecoveryFolder& folder);

// Whether `name` may only mean a direct "damaged-…" child of the recovery
// folder: the prefix, something after it, no separator, no "..", no NUL.
bool is_recovery_folder_name(std::string_view name);

// The "damaged-…" folders under `data_folder`/recovery, newest first; none
// when the recovery folder does not exist. Other entries are left out.
std::expected<std::vector<RecoveryFolder>, std::string> list_recovery_folders(const std::filesystem::path& data_folder);

// Removes `data_folder`/recovery/`name` with everything in it, after checking
// the name and that it is a real folder (not a link) there.
std::expected<void, std::string> remove_recovery_folder(const std::filesystem::path& data_folder, std::string_view name);

void register_recovery_folder_commands(commands::CommandTable& table);

} // namespace corvane::db
