/*
 * Joins the catalogue to the disk: it lists the models with what is installed, downloads one by
 * name and reports the bytes a manifest records. A plain entry is one file; a composite entry
 * names an adapter, whose arm for the entry's runtime names a base model. Downloading a composite
 * follows that path, fetches the base if it is absent and then the adapter file, all in one turn
 * of the download lock. The look-ups return pointers into the shelf's own vectors, so the shelf
 * must stay unchanged while they are in use.
 */
#include "downloads/model_shelf.h"

#include <algorithm>
#include <mutex>

#include "config/deployment.h"
#include "downloads/adapter_store.h"
#include "downloads/ai_generation.h"
#include "downloads/part_manifest.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Outcome = std::expected<void, std::string>;

// A file counts as there when its metadata can be read (links followed).
bool file_there(const fs::path& path)
{
    // The kind of file is not tested, so a directory of that name counts too.
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

// Gives three answers: present, absent and so to be downloaded, or an error when there is no file
// name to look for. An MLX base counts as present without a look at the disk, so a composite never
// sets off its download.
std::expected<bool, std::string> base_file_present(const ModelCatalogEntry& entry, const ModelShelf& shelf)
{
    if (entry.runtime == ModelRuntime::Mlx) return true;
    if (!entry.gguf_file) return std::unexpected("llama.cpp base " + entry.name + " has no gguf_file configured");
    return file_there(shelf.models_folder / *entry.gguf_file);
}

const AdapterDef* shelf_adapter(const ModelShelf& shelf, std::string_view name)
{
    auto found = std::find_if(shelf.adapters.begin(), shelf.adapters.end(), [&](auto& a) { return a.name == name; });
    return found == shelf.adapters.end() ? nullptr : &*found;
}

// A missing file name becomes an empty string, which the driver refuses and
// recorded_download_bytes reports as 0 bytes.
ModelFile model_file_of(const ModelCatalogEntry& entry)
{
    return {entry.name, entry.gguf_file.value_or(""), entry.download_url, entry.mirror_url, entry.size_bytes,
            entry.sha256_hash};
}

void set_active_model(DownloadState& state, const std::string& name)
{
    std::lock_guard guard(state.active_model_lock);
    state.active_model = name;
}

// Expects the caller to hold the download lock. It calls the driver directly, and itself for a
// base, because download_model_file would ask for the lock a second time.
Outcome run_catalogue_download(std::string_view name, const ModelShelf& shelf, ModelDownloadContext& context,
                               AdapterFetchState& fetch)
{
    const ModelCatalogEntry* entry = shelf.find(name);
    if (entry == nullptr) return std::unexpected("Unknown model: " + std::string(name));
    if (!entry->adapter) {
        // Advice to copy the file by hand is given only when the entry has a file name but no
        // address and the deployment names no model server; other gaps are left to the driver's
        // checks.
        if (!entry->download_url && entry->gguf_file && config::deployment().model_base_url.empty())
            return std::unexpected(no_model_server_text(*entry->gguf_file, shelf.models_folder));
        return run_model_file_download(model_file_of(*entry), context);
    }

    // A composite: its base first, then its adapter file.
    if (auto ok = validate_composite_entry(*entry, shelf.adapters, shelf.catalogue); !ok) return ok;
    // Dereferenced without a check, as are the arm and the base below, so the validations must
    // stay ahead of them.
    const AdapterDef& adapter = *shelf_adapter(shelf, *entry->adapter);
    if (auto ok = validate_adapter_arm(adapter, shelf.catalogue); !ok) return ok;
    const AdapterArm& arm = *arm_for(adapter, entry->runtime);
    const ModelCatalogEntry& base = *shelf.find(arm.base_model);
    set_active_model(context.state, entry->name);
    auto present = base_file_present(base, shelf);
    if (!present) return std::unexpected(present.error());
    if (!*present) {
        if (auto ok = run_catalogue_download(base.name, shelf, context, fetch); !ok) return ok;
    }
    std::lock_guard fetching(fetch.fetch_lock);
    // The base is checked before the adapter file is looked for, so an adapter already on disk
    // does not turn a mismatched base into a success.
    if (auto same = check_base_identity(arm, base, shelf); !same) return same;
    if (adapter_arm_file_present(*entry, adapter, shelf.adapter_store())) return {};
    // The adapter's download is followed and cancelled like a model download.
    DownloadState& state = context.state;
    // The cells write to the same DownloadState as a model file does. The first callback sets the
    // count to 0 and the total to the adapter's own size, so the bytes of a base just fetched are
    // not mixed into the figures.
    ArtifactCells cells{state.cancel_requested,
                        [&state](std::uint64_t expected) {
                            state.downloaded_bytes = 0;
                            state.total_bytes = expected;
                        },
                        [&state](std::uint64_t bytes, double speed) {
                            state.downloaded_bytes = bytes;
                            state.speed_mbps = static_cast<float>(speed);
                        }};
    return download_adapter(*entry, arm, shelf, context.events, cells, ArtifactTiming{context.timing.wait_limit});
}

} // namespace

std::string no_model_server_text(const std::string& file, const fs::path& folder)
{
    return std::string(kNoModelServerText) + " Copy the file " + file + " into " + folder.string() +
           ", then come back here: Corvane finds it there.";
}

const ModelCatalogEntry* ModelShelf::find(std::string_view name) const
{
    auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& entry) { return entry.name == name; });
    return found == catalogue.end() ? nullptr : &*found;
}

std::expected<ModelShelf, std::string> current_model_shelf()
{
    auto folder = inference::ensure_models_dir();
    if (!folder) return std::unexpected(folder.error());
    return ModelShelf{inference::model_catalogue(), registry_adapters(), *folder};
}

Json list_model_listings(const ModelShelf& shelf)
{
    Json listings = Json::array();
    for (const auto& entry : shelf.catalogue) {
        // The MLX runtime needs Apple silicon: its models are never listed here.
        if (entry.runtime == ModelRuntime::Mlx) continue;
        Json listing{
            {"name", entry.name},
            {"display_name", entry.display_name},
            {"size_mb", entry.size_mb},
            {"context_size", entry.context_size},
            {"description", entry.description},
            {"stability", entry.stability},
            {"template", entry.template_name},
            {"think_suppression", inference::think_suppression_json_name(entry.think_suppression)},
            {"sampling", inference::sampling_json(entry.sampling)},
            {"runtime", inference::runtime_json_name(entry.runtime)},
            {"user_selectable", !entry.adapter},
        };
        if (!entry.adapter) {
            bool available = entry.gguf_file && file_there(shelf.models_folder / *entry.gguf_file);
            // A file that is not the model's is named as such, and not used.
            if (available) {
                if (auto problem = inference::model_file_problem(entry, shelf.models_folder / *entry.gguf_file, true)) {
                    listing["file_problem"] = *problem;
                    available = false;
                }
            }
            listing["status"] = available ? "available" : "not_downloaded";
            listings.push_back(std::move(listing));
            continue;
        }
        auto base_name = composite_base_model(entry, shelf.adapters);
        if (base_name) listing["base_model"] = *base_name;
        // Stays empty when the base is not in the catalogue: the listing then has no
        // base_installed, and the status treats it as not installed. A base without a file name is
        // listed as not installed, not as an error.
        std::optional<bool> base_installed;
        if (const ModelCatalogEntry* base = base_name ? shelf.find(*base_name) : nullptr) {
            auto present = base_file_present(*base, shelf);
            base_installed = present && *present;
            listing["base_installed"] = *base_installed;
        }
        const AdapterDef* adapter = shelf_adapter(shelf, *entry.adapter);
        // There are two ways to be absent: a null pointer for an unknown adapter, and an empty
        // optional for an adapter without an arm for this runtime.
        const std::optional<AdapterArm>* arm = adapter != nullptr ? &arm_for(*adapter, entry.runtime) : nullptr;
        bool available = false;
        if (arm != nullptr && *arm) {
            const std::uint64_t bytes = (*arm)->artifact.bytes;
            // Rounded up to whole decimal megabytes and never below 1: 1,500,000 bytes gives 2,
            // and 0 bytes gives 0, which is raised to 1.
            listing["adapter_size_mb"] = std::max<std::uint64_t>(1, (bytes + 999'999) / 1'000'000);
            available = base_installed.value_or(false) &&
                        inference::adapter_blob_path_checked(entry.name, (*arm)->artifact.url, shelf.adapter_store());
        }
        listing["status"] = available ? "available" : "not_downloaded";
        listings.push_back(std::move(listing));
    }
    return listings;
}

bool model_used_by_ai_generation(std::string_view name, const ModelShelf& shelf)
{
    // Both arms are searched whatever the runtime, so a model that serves only an MLX arm counts
    // as well.
    for (const auto& adapter : shelf.adapters)
        for (const auto* arm : {&adapter.gguf, &adapter.mlx})
            if (*arm && (*arm)->base_model == name) return true;
    const ModelCatalogEntry* entry = shelf.find(name);
    return entry != nullptr && entry->adapter.has_value();
}

std::expected<void, std::string> download_catalogue_model(std::string_view name, const ModelShelf& shelf,
                                                          ModelDownloadContext& context, AdapterFetchState& fetch,
                                                          const std::function<void()>& start_ai_fetch)
{
    // A cancel made while this call waits for its turn ends it before the work runs, so neither
    // the clean-up nor start_ai_fetch happens then.
    return run_in_download_turn(context.state, std::string(name), [&]() -> Outcome {
        auto result = run_catalogue_download(name, shelf, context, fetch);
        if (result) remove_superseded_models(shelf.models_folder);
        // A failed download still fetches what the fine-tuned path needs of
        // the models already there; a cancelled one does not.
        bool cancelled = !result && result.error().find("cancelled") != std::string::npos;
        // Called with the download lock still held, so start_ai_fetch must not itself wait for a
        // download turn.
        if (!cancelled && model_used_by_ai_generation(name, shelf)) start_ai_fetch();
        return result;
    });
}

std::expected<std::uint64_t, std::string> recorded_model_bytes(std::string_view name, const ModelShelf& shelf)
{
    const ModelCatalogEntry* entry = shelf.find(name);
    if (entry == nullptr) return std::unexpected("Unknown model: " + std::string(name));
    // An entry without a file of its own has nothing to resume and answers 0, where an unknown
    // name is an error.
    if (!entry->gguf_file) return 0;
    return recorded_download_bytes(shelf.models_folder, model_file_of(*entry));
}

} // namespace corvane::downloads
