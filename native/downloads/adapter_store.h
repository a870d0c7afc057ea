#pragma once
// Where the adapter registry's artifacts are kept: the models folder's
// "adapters" folder, one entry folder per composite model (for an adapter
// arm) or per policy pack, named after it with every ":" turned into "-",
// holding the file named by the last segment of the artifact's URL.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "downloads/adapter_registry.h"

namespace corvane::downloads {

// The name as a single folder name: every ":" becomes "-".
std::string entry_folder_name(std::string_view name);

// The models folder (created when missing) joined with "adapters", which
// itself is not created.
std::expected<std::filesystem::path, std::string> adapters_dir();
std::expected<std::filesystem::path, std::string> adapter_storage_dir(std::string_view name);
std::expected<std::filesystem::path, std::string> policy_pack_blob_path(const PolicyPackDef& pack);
// The pack's stored file under a given adapters folder, which is not created.
std::expected<std::filesystem::path, std::string> policy_pack_path_in(const std::filesystem::path& adapters_folder,
                                                                      const PolicyPackDef& pack);

} // namespace corvane::downloads
