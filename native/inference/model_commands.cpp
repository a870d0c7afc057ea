/*
 * Backs the model manager's commands and keeps the removal of model files in step with the engine
 * and with running downloads. The list, download, progress and delete handlers pack their
 * arguments into a job for the blocking helper, and each job resolves the model shelf anew. A
 * deletion takes the engine's control lock first, then tries the download lock and the fetch lock
 * without waiting for either, and only after that stops the engine and removes files. The adapter
 * store's sweep, whether scheduled at start or set off by a download, gets its hold on the engine
 * and the serving requests from one shared helper.
 */
#include "inference/model_commands.h"

#include <mutex>

#include "base/async_runtime.h"
#include "base/log.h"
#include "commands/command_table.h"
#include "config/deployment.h"
#include "downloads/adapter_store.h"
#include "downloads/part_manifest.h"
#include "exports/export_save.h"
#include "inference/carried_packs.h"
#include "inference/engine_supervisor.h"

namespace corvane::inference {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Outcome = std::expected<void, std::string>;
using downloads::AdapterFetchState;
using downloads::DownloadState;
using downloads::FifoLock;
using downloads::ModelDownloadContext;
using downloads::ModelShelf;
using downloads::PackFetchState;
using downloads::composite_base_model;
using downloads::current_ai_generation_world;
using downloads::current_model_shelf;
using downloads::download_catalogue_model;
using downloads::entry_folder_name;
using downloads::list_model_listings;
using downloads::part_file_path;
using downloads::part_manifest_path;
using downloads::recorded_model_bytes;
using downloads::request_download_cancel;
using downloads::run_in_download_turn;
using downloads::start_ai_generation_fetch;

constexpr log::Target kModelManagerLog{"corvane_lib::model_manager"};

} // namespace

// The checks come before the first change: an unknown name, an adapter or a busy lock returns with
// the files untouched. A failure later on leaves what was already removed gone; a second call then
// carries on from there, since files that are absent count as removed.
std::expected<void, std::string> delete_catalogue_model(std::string_view name, const ModelShelf& shelf,
                                                        ModelRemovalStates states)
{
    const ModelCatalogEntry* entry = shelf.find(name);
    if (entry == nullptr) return std::unexpected("Unknown model: " + std::string(name));
    if (entry->adapter) return std::unexpected(std::string(name) + " is an adapter; delete its base model to remove it");

    const std::string in_progress = "An AI model download is in progress. Delete this model after it finishes.";
    // Held until the function returns, so whatever else takes the control lock waits for the whole
    // removal.
    std::lock_guard engine_control(states.engine.control_lock);
    // Removing the part files under a running download of this model would
    // leave it writing into a file that is gone: such a deletion waits for
    // the download to end. While the download lock is free it is held here,
    // so that no download starts halfway through the removal.
    std::string running_name;
    // Stays empty when another model's download holds the lock; the deletion then goes on without
    // it.
    std::unique_lock<FifoLock> turn;
    if (states.downloads.download_lock.try_lock(&running_name)) {
        turn = std::unique_lock(states.downloads.download_lock, std::adopt_lock);
    } else {
        // On failure try_lock has told whose download holds the lock. A composite counts as its
        // base here: while a composite on base A downloads, deleting A is refused, but deleting an
        // unrelated base B goes on.
        const ModelCatalogEntry* running = shelf.find(running_name);
        if (running_name == name || (running != nullptr && composite_base_model(*running, shelf.adapters) == name))
            return std::unexpected(in_progress);
    }
    // Unlike the download check above, this one doesn't look at the name: a running adapter fetch
    // refuses the deletion of whichever model was asked for.
    std::unique_lock fetching(states.fetch.fetch_lock, std::try_to_lock);
    if (!fetching.owns_lock()) return std::unexpected(in_progress);

    if (entry->gguf_file) {
        // Has to come before the first file is removed, so that the engine isn't working from a
        // model file while it is deleted.
        stop_sidecar_for_model_removal(states.engine, states.events);
        const fs::path model = shelf.models_folder / *entry->gguf_file;
        std::error_code error;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and is removed. A file that vanishes between the check and the removal is no
        // failure either: remove then returns false and sets no error.
        if (fs::exists(fs::symlink_status(model, error)) && !fs::remove(model, error) && error)
            return std::unexpected("Failed to delete model: " + error.message());
        // What an unfinished download left behind is removed as far as possible; a failure here
        // doesn't fail the deletion, as the model itself is already gone.
        std::error_code ignored;
        fs::remove(part_file_path(shelf.models_folder, *entry->gguf_file), ignored);
        fs::remove(part_manifest_path(shelf.models_folder, *entry->gguf_file), ignored);
    }
    // Runs for a base without a gguf file too. The folders are derived from the catalogue, not
    // found by searching the disk, so a composite that was never installed merely leads to a
    // folder that isn't there.
    for (const auto& composite : shelf.catalogue) {
        if (composite_base_model(composite, shelf.adapters) != name) continue;
        const fs::path folder = shelf.adapter_store() / entry_folder_name(composite.name);
        std::error_code error;
        // remove_all removes a link itself, never what it points at.
        fs::remove_all(folder, error);
        // A missing folder is already the wanted result. Another error ends the loop, and the
        // folders of the composites after this one stay.
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected("Failed to delete adapter: " + error.message());
        kModelManagerLog.debug("[model_manager] removed adapter folder of {}", composite.name);
    }
    return {};
}

// The engine goes in as a pointer and the requests by reference, so both must outlive the returned
// value and whatever job it is moved into.
downloads::SweepEngine sweep_engine(sidecar::SidecarProcessState& engine, ServingRequests& serving)
{
    return {&engine, &stop_sidecar_for_model_removal, [&serving] { clear_serving_requests(serving); }};
}

void schedule_adapter_store_sweep(app::StateRegistry& states, app::EventSink& events)
{
    auto adapters = states.try_get<AdapterFetchState>();
    auto packs = states.try_get<PackFetchState>();
    auto engine = states.try_get<sidecar::SidecarProcessState>();
    auto serving = states.try_get<ServingRequests>();
    // The one state that may be missing: the world then gets a null pack store, while a lack of
    // any of the other four ends the call.
    auto loaded = states.try_get<prompts::PackStore>();
    if (!adapters || !packs || !engine || !serving) return;
    // A registry without adapters has nothing to sweep: the disk is not touched.
    if (downloads::registry_adapters().empty()) return;
    // The states live as long as the process.
    auto world = downloads::current_ai_generation_world(*adapters, *packs, events, loaded.get());
    if (!world) return;
    // Filled in before the move below, after which this function no longer owns the world.
    world->engine = sweep_engine(*engine, *serving);
    downloads::schedule_adapter_store_sweep(std::move(*world));
}

// The arguments, states and app handle listed in a bind stand in the same order as the handler's
// parameters, so a change to one side needs the same change on the other.
void register_model_commands(commands::CommandTable& table)
{
    using namespace commands;
    using Reply = std::expected<Json, std::string>;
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
               state<sidecar::SidecarProcessState>("engine"), state<ServingRequests>("serving"), app_handle,
               [blocking](std::string name, DownloadState& downloads, AdapterFetchState& fetch, PackFetchState& packs,
                          prompts::PackStore& loaded, sidecar::SidecarProcessState& engine,
                          ServingRequests& serving, AppHandle app) {
                   // The job owns its copy of the name but holds the states by pointer, so they
                   // must still exist when it runs.
                   auto job = [name = std::move(name), downloads = &downloads, fetch = &fetch, packs = &packs,
                               loaded = &loaded, engine = &engine, serving = &serving,
                               events = &app.events]() -> Outcome {
                       auto shelf = current_model_shelf();
                       // Without a shelf the folder is an empty path, which is never used: the
                       // branch below returns before the context is needed.
                       ModelDownloadContext context{*downloads, *events, shelf ? shelf->models_folder : fs::path{}};
                       if (!shelf) {
                           // The download's turn still comes first: a cancel
                           // while waiting is reported as such.
                           return run_in_download_turn(*downloads, name, [&]() -> Outcome {
                               // An unknown name is reported ahead of the folder's error, which
                               // would hide the nearer cause.
                               if (!find_catalogue_entry(name))
                                   return std::unexpected("Unknown model: " + name);
                               return std::unexpected(shelf.error());
                           });
                       }
                       // Handed to the download as a callback, so the world is built only if and
                       // when it is called. It returns nothing: if no world can be made, no fetch
                       // starts and the caller isn't told.
                       auto start_ai_fetch = [&] {
                           if (auto world = current_ai_generation_world(*fetch, *packs, *events, loaded)) {
                               world->engine = sweep_engine(*engine, *serving);
                               start_ai_generation_fetch(std::move(*world));
                           }
                       };
                       auto done = download_catalogue_model(name, *shelf, context, *fetch, start_ai_fetch);
                       // An installed model brings the pack the program carries for it.
                       if (done) (void)install_carried_pack(*loaded, serving->catalogue, name);
                       // The outcome is the download's alone: a carried pack that could not be
                       // installed doesn't turn an installed model into a failure.
                       return done;
                   };
                   return blocking(std::move(job));
               });
    table.bind("check_download_progress", Mode::Task, arg<std::string>("name"), [blocking](std::string name) {
        auto job = [name = std::move(name)]() -> std::expected<std::uint64_t, std::string> {
            if (!find_catalogue_entry(name)) return std::unexpected("Unknown model: " + name);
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
                       // The name checks of delete_catalogue_model are made here as well, ahead of
                       // the shelf, so that a wrong name or an adapter is reported as such even
                       // when the models folder cannot be resolved.
                       auto entry = find_catalogue_entry(name);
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
        auto folder = ensure_models_dir();
        if (!folder) return std::unexpected(folder.error());
        return Json{{"path", folder->string()}, {"downloads", !config::deployment().model_base_url.empty()}};
    });
    table.bind("open_models_folder", Mode::Thread, app_handle, [](AppHandle app) -> Outcome {
        auto folder = ensure_models_dir();
        if (!folder) return std::unexpected(folder.error());
        // The opener belongs to the export state and is borrowed for the folder. Without it, or
        // when it fails, the error text still gives the path, so the user can get there by hand.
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

} // namespace corvane::inference
