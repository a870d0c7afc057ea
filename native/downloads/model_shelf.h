#pragma once
// The models on the shelf, as the model manager reads and fills it: the
// catalogue with what is installed, the download of a model (one at a time,
// resumable, cancellable) and how much of a download a part manifest records.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "downloads/adapter_fetch_state.h"
#include "downloads/adapter_registry.h"
#include "downloads/download_state.h"
#include "downloads/pack_fetch_state.h"
#include "downloads/model_download.h"

namespace corvane::downloads {

// What the model commands read of the catalogue and the disk; the commands
// pass the catalogue of this build, tests one made from a registry of theirs.
struct ModelShelf {
    std::vector<ModelCatalogEntry> catalogue;
    std::vector<AdapterDef> adapters;
    std::filesystem::path models_folder;

    std::filesystem::path adapter_store() const { return models_folder / "adapters"; }
    const ModelCatalogEntry* find(std::string_view name) const;
};

// The shelf of this build: the full catalogue, the registry's adapters and
// the models folder (created when missing).
std::expected<ModelShelf, std::string> current_model_shelf();

// One listing per catalogue entry, in catalogue order (MLX entries are left
// out: that runtime needs Apple silicon).
nlohmann::json list_model_listings(const ModelShelf& shelf);

// Whether an adapter is built on the model, or the model is a composite.
bool model_used_by_ai_generation(std::string_view name, const ModelShelf& shelf);

// The answer to a download in a build that names no model server begins with
// this sentence; no_model_server_text adds the file and the folder.
inline constexpr std::string_view kNoModelServerText =
    "This build of Corvane has no model server to download AI models from.";
// "… Copy the file {file} into {folder}, then come back here: Corvane finds it there."
std::string no_model_server_text(const std::string& file, const std::filesystem::path& folder);

// The download of a catalogue model: a plain model's file, or for a
// composite its base (when absent) and then its adapter file.
// After a download of a model the fine-tuned path uses (and after a failed
// one that was not cancelled), `start_ai_fetch` is called.
std::expected<void, std::string> download_catalogue_model(std::string_view name, const ModelShelf& shelf,
                                                          ModelDownloadContext& context, AdapterFetchState& fetch,
                                                          const std::function<void()>& start_ai_fetch);

// Bytes a part manifest records for the model (0 without a manifest, or
// without the part file it describes: the next download starts afresh).
std::expected<std::uint64_t, std::string> recorded_model_bytes(std::string_view name, const ModelShelf& shelf);

} // namespace corvane::downloads
