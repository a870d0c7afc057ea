/*
 * Carries out the model commands: listing the catalogue, downloading a model, reading its
 * progress, deleting it, cancelling, and showing the models folder. Most handlers take a fresh
 * shelf, which joins the catalogue, the adapter definitions and the models folder, and pass it to
 * functions that work on that shelf alone. A download runs inside the download turn; for a
 * composite it fetches the missing base first and then the adapter, the latter under the fetch
 * lock. Deletion takes the engine's control lock, then tries the download lock and the fetch lock,
 * in that order, and refuses when a conflicting download holds one.
 */
#include "downloads/model_commands.h"

#include <algorithm>
#include <mutex>

#include "base/async_runtime.h"
#include "base/log.h"
#include "commands/command_table.h"
#include "config/deployment.h"
#include "downloads/adapter_store.h"
#include "downloads/ai_generation.h"
#include "downloads/part_manifest.h"
#include "exports/export_save.h"
#include "inference/carried_packs.h"
#include "inference/engine_supervisor.h"
#include "inference/serving_requests.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Outcome = std::expected<void, std::string>;

constexpr log::Target kModelManagerLog{"corvane_lib::model_manager"};

// A file counts as there when its metadata can be read (links followed).
bool file_there(const fs::path& path)
{
    // The error_code overload reports a failure through the argument instead of throwing. Because
    // links are followed, a link whose target is gone counts as absent.
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

// Three outcomes: true or false for a GGUF base, and an error when a llama.cpp entry names no
// file. Only existence is tested here, not size or digest.
std::expected<bool, std::string> base_file_present(const ModelCatalogEntry& entry, const ModelShelf& shelf)
{
    if (entry.runtime == ModelRuntime::Mlx) return true;
    if (!entry.gguf_file) return std::unexpected("llama.cpp base " + entry.name + " has no gguf_file configured");
    return file_there(shelf.models_folder / *entry.gguf_file);
}

// The result points into shelf.adapters, so it is good only while the shelf lives and that list is
// unchanged. Null means that no adapter has this name.
const AdapterDef* shelf_adapter(const ModelShelf& shelf, std::string_view name)
{
    auto found = std::find_if(shelf.adapters.begin(), shelf.adapters.end(), [&](auto& a) { return a.name == name; });
    return found == shelf.adapters.end() ? nullptr : &*found;
}

// The values are passed by position, and the two addresses have the same type: swapping them would
// still compile, but would try the mirror first.
ModelFile model_file_of(const ModelCatalogEntry& entry)
{
    return {entry.name, entry.gguf_file.value_or(""), entry.download_url, entry.mirror_url, entry.size_bytes,
            entry.sha256_hash};
}

// The name is a string shared between threads, so it is replaced only under its own lock.
void set_active_model(DownloadState& state, const std::string& name)
{
    std::lock_guard guard(state.active_model_lock);
    state.active_model = name;
}

// Calls itself for a composite's base, which then takes the plain-file branch. The caller must
// already hold the download turn, since nothing here takes it.
Outcome run_catalogue_download(std::string_view name, const ModelShelf& shelf, ModelDownloadContext& context,
                               AdapterFetchState& fetch)
{
    const ModelCatalogEntry* entry = shelf.find(name);
    if (entry == nullptr) return std::unexpected("Unknown model: " + std::string(name));
    if (!entry->adapter) {
        // Only an entry that has a file name but no address, in a deployment without a model
        // server, gets the text about copying the file by hand. Every other plain entry goes on to
        // the download.
        if (!entry->download_url && entry->gguf_file && config::deployment().model_base_url.empty())
            return std::unexpected(no_model_server_text(*entry->gguf_file, shelf.models_folder));
        return run_model_file_download(model_file_of(*entry), context);
    }

    // A composite: its base first, then its adapter file.
    if (auto ok = validate_composite_entry(*entry, shelf.adapters, shelf.catalogue); !ok) return ok;
    // Dereferenced without a null test: this relies on the composite check just above having
    // refused an adapter that the shelf does not have. The arm and base lookups below lean on
    // validate_adapter_arm in the same way, so the checks must stay ahead of them.
    const AdapterDef& adapter = *shelf_adapter(shelf, *entry->adapter);
    if (auto ok = validate_adapter_arm(adapter, shelf.catalogue); !ok) return ok;
    const AdapterArm& arm = *arm_for(adapter, entry->runtime);
    const ModelCatalogEntry& base = *shelf.find(arm.base_model);
    // Set before the base is fetched, so that the active model is the composite the user asked
    // for.
    set_active_model(context.state, entry->name);
    auto present = base_file_present(base, shelf);
    if (!present) return std::unexpected(present.error());
    // A base that is already in the folder is not fetched again.
    if (!*present) {
        if (auto ok = run_catalogue_download(base.name, shelf, context, fetch); !ok) return ok;
    }
    // Taken only after the base is in place, so the lock is not held during the long base
    // download. It then stays held until the adapter is done, which makes a deletion in that time
    // refuse.
    std::lock_guard fetching(fetch.fetch_lock);
    // Comes before the test for a stored adapter, so an adapter that is already there does not
    // hide a base that fails this check.
    if (auto same = check_base_identity(arm, base, shelf); !same) return same;
    if (adapter_arm_file_present(*entry, adapter, shelf.adapter_store())) return {};
    // The adapter's download is followed and cancelled like a model download.
    DownloadState& state = context.state;
    // These cells write the adapter's progress into the same DownloadState that a model download
    // uses. Once the adapter's size is known, the byte count restarts at zero and the total is
    // replaced, so the figures cover the adapter alone and not base plus adapter.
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

// The pointer refers into this shelf's catalogue and must not outlive it. With duplicate names the
// first entry wins.
const ModelCatalogEntry* ModelShelf::find(std::string_view name) const
{
    auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& entry) { return entry.name == name; });
    return found == catalogue.end() ? nullptr : &*found;
}

// Each call builds a new snapshot and creates the models folder if needed; without that folder
// there is no shelf at all.
std::expected<ModelShelf, std::string> current_model_shelf()
{
    auto folder = inference::ensure_models_dir();
    if (!folder) return std::unexpected(folder.error());
    return ModelShelf{inference::model_catalogue(), registry_adapters(), *folder};
}

// Builds one JSON object per listed entry. Plain models finish inside the first branch; composites
// go on to the part that looks at base and adapter.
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
                // Passing true asks for the digest as well as the size, so a listing may have to
                // read a whole model file. This makes the function unsuitable for a thread that
                // must not block.
                if (auto problem = inference::model_file_problem(entry, shelf.models_folder / *entry.gguf_file, true)) {
                    listing["file_problem"] = *problem;
                    available = false;
                }
            }
            listing["status"] = available ? "available" : "not_downloaded";
            listings.push_back(std::move(listing));
            continue;
        }
        // The base_model and base_installed keys are left out when the base cannot be determined
        // or found, so a reader must accept their absence.
        auto base_name = composite_base_model(entry, shelf.adapters);
        if (base_name) listing["base_model"] = *base_name;
        std::optional<bool> base_installed;
        if (const ModelCatalogEntry* base = base_name ? shelf.find(*base_name) : nullptr) {
            auto present = base_file_present(*base, shelf);
            // An error from the presence test counts as not installed, so one misconfigured base
            // does not fail the whole listing.
            base_installed = present && *present;
            listing["base_installed"] = *base_installed;
        }
        const AdapterDef* adapter = shelf_adapter(shelf, *entry.adapter);
        // Two levels of absence: the pointer is null when the registry lacks the adapter, and the
        // optional is empty when the adapter has no arm for this runtime. Both leave the composite
        // not downloaded and without a size.
        const std::optional<AdapterArm>* arm = adapter != nullptr ? &arm_for(*adapter, entry.runtime) : nullptr;
        bool available = false;
        if (arm != nullptr && *arm) {
            const std::uint64_t bytes = (*arm)->artifact.bytes;
            // Rounds up to whole megabytes, with a floor of one: 2,500,000 bytes become 3,499,999
            // / 1,000,000 = 3, and 0 bytes still show as 1.
            listing["adapter_size_mb"] = std::max<std::uint64_t>(1, (bytes + 999'999) / 1'000'000);
            // A composite is available only when its base is installed and the adapter's blob path
            // passes its check; the path itself is not used here, only whether there is one.
            available = base_installed.value_or(false) &&
                        inference::adapter_blob_path_checked(entry.name, (*arm)->artifact.url, shelf.adapter_store());
        }
        listing["status"] = available ? "available" : "not_downloaded";
        listings.push_back(std::move(listing));
    }
    return listings;
}

// True for a composite, and for a model that is the base of any adapter in either runtime. Both
// arms are looked at, so a base used only through MLX counts too.
bool model_used_by_ai_generation(std::string_view name, const ModelShelf& shelf)
{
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
    // The whole sequence runs inside one turn: the download, the clean-up of superseded files and
    // the start of the AI fetch.
    return run_in_download_turn(context.state, std::string(name), [&]() -> Outcome {
        auto result = run_catalogue_download(name, shelf, context, fetch);
        // Older files go only after a success, so a failed download does not cost the user the
        // model they had.
        if (result) remove_superseded_models(shelf.models_folder);
        // A failed download still fetches what the fine-tuned path needs of
        // the models already there; a cancelled one does not.
        bool cancelled = !result && result.error().find("cancelled") != std::string::npos;
        // A cancel is recognised by the word "cancelled" in the error text. Rewording that message
        // would make a cancelled download start the fetch.
        if (!cancelled && model_used_by_ai_generation(name, shelf)) start_ai_fetch();
        return result;
    });
}

std::expected<std::uint64_t, std::string> recorded_model_bytes(std::string_view name, const ModelShelf& shelf)
{
    const ModelCatalogEntry* entry = shelf.find(name);
    if (entry == nullptr) return std::unexpected("Unknown model: " + std::string(name));
    // An entry without a GGUF file has no part file to measure, so it reports zero rather than an
    // error.
    if (!entry->gguf_file) return 0;
    return recorded_download_bytes(shelf.models_folder, model_file_of(*entry));
}

// Removes a base model together with its partial download and the adapter folders of the
// composites built on it. All checks and locks come before the first removal, so a refusal leaves
// the disk untouched.
std::expected<void, std::string> delete_catalogue_model(std::string_view name, const ModelShelf& shelf,
                                                        ModelRemovalStates states)
{
    const ModelCatalogEntry* entry = shelf.find(name);
    if (entry == nullptr) return std::unexpected("Unknown model: " + std::string(name));
    if (entry->adapter) return std::unexpected(std::string(name) + " is an adapter; delete its base model to remove it");

    const std::string in_progress = "An AI model download is in progress. Delete this model after it finishes.";
    std::lock_guard engine_control(states.engine.control_lock);
    // Removing the part files under a running download of this model would
    // leave it writing into a file that is gone: such a deletion waits for
    // the download to end. While the download lock is free it is held here,
    // so that no download starts halfway through the removal.
    std::string running_name;
    // Declared outside the branch so that a lock taken inside it is kept until the function
    // returns.
    std::unique_lock<FifoLock> turn;
    // A failed try_lock leaves the holder's name in running_name; a successful one is handed to
    // the guard by adopt_lock, which must not lock a second time.
    if (states.downloads.download_lock.try_lock(&running_name)) {
        turn = std::unique_lock(states.downloads.download_lock, std::adopt_lock);
    } else {
        // Another model's download does not block the deletion. It is refused when the running
        // name is this model, or a composite whose base it is, since that download may be fetching
        // or relying on this very file. A name that the shelf does not know gives null and is
        // compared by name only.
        const ModelCatalogEntry* running = shelf.find(running_name);
        if (running_name == name || (running != nullptr && composite_base_model(*running, shelf.adapters) == name))
            return std::unexpected(in_progress);
    }
    // This lock says nothing about which adapter is being fetched, so any fetch in progress
    // refuses the deletion. It is tried and not waited for, which keeps the command from hanging
    // behind a download.
    std::unique_lock fetching(states.fetch.fetch_lock, std::try_to_lock);
    if (!fetching.owns_lock()) return std::unexpected(in_progress);

    if (entry->gguf_file) {
        // Comes before the removal because the engine may have the file open, and Windows can
        // refuse to delete a file in use.
        inference::stop_sidecar_for_model_removal(states.engine, states.events);
        const fs::path model = shelf.models_folder / *entry->gguf_file;
        std::error_code error;
        // symlink_status looks at the link itself, so a link with a missing target is still
        // removed. When remove returns false without an error, the file had already gone, which is
        // no failure.
        if (fs::exists(fs::symlink_status(model, error)) && !fs::remove(model, error) && error)
            return std::unexpected("Failed to delete model: " + error.message());
        // Leftovers of a partial download are removed as far as possible; a failure here does not
        // fail the deletion.
        std::error_code ignored;
        fs::remove(part_file_path(shelf.models_folder, *entry->gguf_file), ignored);
        fs::remove(part_manifest_path(shelf.models_folder, *entry->gguf_file), ignored);
    }
    // Runs even when the model file was already missing, so repeating a deletion that stopped at
    // an adapter folder can finish the job. Entries with another base, or none, are skipped.
    for (const auto& composite : shelf.catalogue) {
        if (composite_base_model(composite, shelf.adapters) != name) continue;
        const fs::path folder = shelf.adapter_store() / entry_folder_name(composite.name);
        std::error_code error;
        // remove_all removes a link itself, never what it points at.
        fs::remove_all(folder, error);
        // A missing folder only means that this adapter was not stored.
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected("Failed to delete adapter: " + error.message());
        kModelManagerLog.debug("[model_manager] removed adapter folder of {}", composite.name);
    }
    return {};
}

void register_model_commands(commands::CommandTable& table)
{
    using namespace commands;
    using Reply = std::expected<Json, std::string>;
    // Wraps the file and network work of the handlers below, so that it runs on a blocking thread
    // and not on the one that dispatches commands.
    auto blocking = [](auto job) { return runtime::run_blocking(std::move(job)); };

    table.bind("list_models", Mode::Task, [blocking]() {
        auto job = []() -> Reply {
            auto shelf = current_model_shelf();
            if (!shelf) return std::unexpected(shelf.error());
            return list_model_listings(*shelf);
        };
        return blocking(std::move(job));
    });
    table.bind("download_model", Mode::Task, arg<std::string>("name"), state<DownloadState>("state"),
               state<AdapterFetchState>("fetch"), state<PackFetchState>("packs"), state<prompts::PackStore>("loaded"),
               state<sidecar::SidecarProcessState>("engine"), state<inference::ServingRequests>("serving"), app_handle,
               [blocking](std::string name, DownloadState& downloads, AdapterFetchState& fetch, PackFetchState& packs,
                          prompts::PackStore& loaded, sidecar::SidecarProcessState& engine,
                          inference::ServingRequests& serving, AppHandle app) {
                   // The job owns its copy of the name but holds the shared states by address, so
                   // those must outlive it.
                   auto job = [name = std::move(name), downloads = &downloads, fetch = &fetch, packs = &packs,
                               loaded = &loaded, engine = &engine, serving = &serving,
                               events = &app.events]() -> Outcome {
                       auto shelf = current_model_shelf();
                       // The empty path stands in only when there is no shelf, and that case
                       // returns below before the context is used.
                       ModelDownloadContext context{*downloads, *events, shelf ? shelf->models_folder : fs::path{}};
                       if (!shelf) {
                           // The download's turn still comes first: a cancel
                           // while waiting is reported as such.
                           return run_in_download_turn(*downloads, name, [&]() -> Outcome {
                               // An unknown name is reported ahead of the folder error.
                               if (!inference::find_catalogue_entry(name))
                                   return std::unexpected("Unknown model: " + name);
                               return std::unexpected(shelf.error());
                           });
                       }
                       auto start_ai_fetch = [&] {
                           // When no generation world can be built, nothing is started and the
                           // download's own result is unaffected. The engine and serving states
                           // are added before the world is moved into the fetch.
                           if (auto world = current_ai_generation_world(*fetch, *packs, *events, loaded)) {
                               world->engine = engine;
                               world->serving = serving;
                               start_ai_generation_fetch(std::move(*world));
                           }
                       };
                       auto done = download_catalogue_model(name, *shelf, context, *fetch, start_ai_fetch);
                       // An installed model brings the pack the program carries for it.
                       if (done) (void)inference::install_carried_pack(*loaded, serving->catalogue, name);
                       return done;
                   };
                   return blocking(std::move(job));
               });
    table.bind("check_download_progress", Mode::Task, arg<std::string>("name"), [blocking](std::string name) {
        auto job = [name = std::move(name)]() -> std::expected<std::uint64_t, std::string> {
            // Checked before the shelf is built, so an unknown name does not create the models
            // folder.
            if (!inference::find_catalogue_entry(name)) return std::unexpected("Unknown model: " + name);
            auto shelf = current_model_shelf();
            if (!shelf) return std::unexpected(shelf.error());
            return recorded_model_bytes(name, *shelf);
        };
        return blocking(std::move(job));
    });
    table.bind("delete_model", Mode::Task, arg<std::string>("name"), state<sidecar::SidecarProcessState>("engine"),
               state<DownloadState>("state"), state<AdapterFetchState>("fetch"), app_handle,
               [blocking](std::string name, sidecar::SidecarProcessState& engine, DownloadState& downloads,
                          AdapterFetchState& fetch, AppHandle app) {
                   auto job = [name = std::move(name), engine = &engine, downloads = &downloads, fetch = &fetch,
                               events = &app.events]() -> Outcome {
                       // These two refusals are repeated in delete_catalogue_model; made here as
                       // well, they answer before the models folder is created and before any lock
                       // is taken.
                       auto entry = inference::find_catalogue_entry(name);
                       if (!entry) return std::unexpected("Unknown model: " + name);
                       if (entry->adapter) return std::unexpected(name + " is an adapter; delete its base model to remove it");
                       auto shelf = current_model_shelf();
                       if (!shelf) return std::unexpected(shelf.error());
                       return delete_catalogue_model(name, *shelf, {*engine, *downloads, *fetch, *events});
                   };
                   return blocking(std::move(job));
               });
    table.bind("cancel_download", Mode::Task, state<DownloadState>("state"),
               [](DownloadState& downloads) { return request_download_cancel(downloads); });
    // Where model files are put by hand, and whether this build can download them.
    table.bind("models_folder", Mode::Thread, []() -> Reply {
        auto folder = inference::ensure_models_dir();
        if (!folder) return std::unexpected(folder.error());
        // "downloads" is false when the deployment has no model server, which leaves copying files
        // into "path" by hand.
        return Json{{"path", folder->string()}, {"downloads", !config::deployment().model_base_url.empty()}};
    });
    table.bind("open_models_folder", Mode::Thread, app_handle, [](AppHandle app) -> Outcome {
        auto folder = inference::ensure_models_dir();
        if (!folder) return std::unexpected(folder.error());
        // The opener belongs to the export state, which may be absent or have none set. Both
        // failure messages include the folder's path, so the user can still open it by hand.
        auto saving = app.states.try_get<exports::ExportSaveState>();
        if (!saving || !saving->opener)
            return std::unexpected("Could not open the folder: no file manager is available. Open " + folder->string() +
                                   " yourself.");
        if (auto opened = saving->opener->open_file(folder->string()); !opened)
            return std::unexpected("Could not open the folder (" + opened.error() + "). Open " + folder->string() +
                                   " yourself.");
        return {};
    });
}

} // namespace corvane::downloads
