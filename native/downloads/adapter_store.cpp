/*
 * Turns registry names into paths in the adapter store without creating the store or its entry
 * folders; an error from a step is handed on unchanged to the caller.
 */
#include "downloads/adapter_store.h"

#include <algorithm>

namespace corvane::downloads {

std::string entry_folder_name(std::string_view name)
{
    std::string folder(name);
    // A name such as "base:tag" gives "base-tag". Names that differ only in ":" against "-" share
    // one folder, so the registry's names must stay distinct after this step.
    std::replace(folder.begin(), folder.end(), ':', '-');
    return folder;
}

std::expected<std::filesystem::path, std::string> adapters_dir()
{
    auto models = inference::ensure_models_dir();
    if (!models) return std::unexpected(models.error());
    return *models / "adapters";
}

std::expected<std::filesystem::path, std::string> adapter_storage_dir(std::string_view name)
{
    auto store = adapters_dir();
    if (!store) return store;
    return *store / entry_folder_name(name);
}

std::expected<std::filesystem::path, std::string> policy_pack_path_in(const std::filesystem::path& adapters_folder,
                                                                      const PolicyPackDef& pack)
{
    auto file = pack_file_name(pack);
    if (!file) return std::unexpected(file.error());
    return adapters_folder / entry_folder_name(pack.name) / *file;
}

std::expected<std::filesystem::path, std::string> policy_pack_blob_path(const PolicyPackDef& pack)
{
    auto store = adapters_dir();
    if (!store) return store;
    return policy_pack_path_in(*store, pack);
}

} // namespace corvane::downloads
