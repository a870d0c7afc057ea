#pragma once
// The model manager's commands: list the catalogue with what is installed,
// download a model (one at a time, resumable, cancellable), tell how much of
// a download a part manifest records, cancel the running download, and
// delete an installed base model with everything built on it. Removing
// model files stops the engine first: here for a deletion, and through the
// engine this module gives the adapter store's sweep.
#include <expected>
#include <string>
#include <string_view>

#include "base/event_sink.h"
#include "base/state_registry.h"
#include "downloads/adapter_fetch_state.h"
#include "downloads/ai_generation.h"
#include "downloads/download_state.h"
#include "downloads/model_shelf.h"
#include "inference/serving_requests.h"
#include "sidecar/sidecar_process_state.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::inference {

// Removes an installed base model, its part files and the adapter folders of
// every composite built on it; refused while an adapter is being fetched and
// while a download of this model (or of a composite on it) runs.
struct ModelRemovalStates {
    sidecar::SidecarProcessState& engine;
    downloads::DownloadState& downloads;
    downloads::AdapterFetchState& fetch;
    app::EventSink& events;
};
std::expected<void, std::string> delete_catalogue_model(std::string_view name, const downloads::ModelShelf& shelf,
                                                        ModelRemovalStates states);

// The engine and the serving requests as the adapter store's sweep meets
// them: the engine stopped for the removal, the requests cleared.
downloads::SweepEngine sweep_engine(sidecar::SidecarProcessState& engine, ServingRequests& serving);

// The adapter store's sweep as the application schedules it once its data
// is open, with the process's own fetch states, engine and serving requests;
// nothing when one of them is missing or the models folder cannot be
// resolved.
void schedule_adapter_store_sweep(app::StateRegistry& states, app::EventSink& events);

// list_models, download_model, check_download_progress, delete_model,
// cancel_download, models_folder, open_models_folder
void register_model_commands(commands::CommandTable& table);

} // namespace corvane::inference
