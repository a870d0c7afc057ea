#pragma once
// What the checkout code asks of the sealed bundle inbox under the
// application data folder: whether a bundle has landed for a token and the
// digest of its landed manifest. The token rule, the paths and the removal
// of a landed bundle are the inbox's (bundle_inbox.h).
//
// Reading a landed manifest needs the inbox's sealing; the inbox installs
// that reader at start-up (set_landed_manifest_reader). Until it does, no
// landed manifest can be read, and a discard writes no tombstone.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ble_bridge/bundle_inbox.h"

namespace corvane::ble_bridge {

// A token that passes the rule, with a resolved data directory and a landed
// directory under it.
bool token_is_landed(const std::optional<std::filesystem::path>& data_dir, std::string_view token);

// The lowercase hex SHA-256 of the landed manifest.json's plaintext, or none
// when it cannot be read for any reason.
using LandedManifestReader =
    std::function<std::optional<std::string>(const std::filesystem::path& data_dir, std::string_view token)>;
void set_landed_manifest_reader(LandedManifestReader reader);
std::optional<std::string> landed_manifest_sha256(const std::filesystem::path& data_dir, std::string_view token);

} // namespace corvane::ble_bridge
