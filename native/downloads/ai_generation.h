#pragma once
// The fine-tuned AI path: whether its files are on disk (the status word the
// front end follows), the background adapter fetch that brings them, and the
// one call that starts it.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "downloads/adapter_fetch_state.h"
#include "downloads/adapter_registry.h"
#include "downloads/artifact_download.h"
#include "downloads/model_shelf.h"
#include "downloads/pack_fetch_state.h"
#include "prompt_packs/pack_store.h"
#include "sidecar/sidecar_process_state.h"

namespace corvane::downloads {

// A catalogue entry that names an adapter, with the adapter, its arm for the
// entry's runtime and the base entry.
struct AdapterTarget {
    ModelCatalogEntry entry;
    AdapterDef adapter;
    AdapterArm arm;
    ModelCatalogEntry base;
};
std::vector<AdapterTarget> adapter_targets(const ModelShelf& shelf);

// The engine as the adapter store's sweep meets it, given by the engine's
// own module: its state, whose control lock the sweep holds from the stop
// to its end so that no engine starts while a folder goes; `stop`, which
// ends the engine before the first folder goes; and `drop_requests`, which
// drops the serving requests (they may name files that went) afterwards.
struct SweepEngine {
    sidecar::SidecarProcessState* state = nullptr;
    std::function<void(sidecar::SidecarProcessState&, app::EventSink&)> stop;
    std::function<void()> drop_requests;
};

// What the fine-tuned path reads: the shelf, the registry's packs and the
// two fetch states.
struct AiGenerationWorld {
    ModelShelf shelf;
    std::vector<PolicyPackDef> packs;
    AdapterFetchState& adapters;
    PackFetchState& packs_fetch;
    app::EventSink& events;
    ArtifactTiming timing{};
    // The loaded texts, emptied once a run has stored a new pack, so that no
    // builder goes on with texts of the pack it replaced. None: nothing loaded.
    prompts::PackStore* loaded_packs = nullptr;
    // The engine and the serving requests around the adapter store's sweep:
    // the engine is stopped before a folder goes, the requests (which may
    // name files that went) are dropped after. None: the sweep is not run.
    SweepEngine engine{};
};
// The world of this build; none when the models folder cannot be resolved.
std::optional<AiGenerationWorld> current_ai_generation_world(AdapterFetchState& adapters, PackFetchState& packs,
                                                             app::EventSink& events,
                                                             prompts::PackStore* loaded_packs = nullptr);

// The adapter store's sweep of folders the registry no longer names, as the
// application runs it before an adapter fetch: with the engine stopped
// before anything is removed and the serving requests dropped afterwards.
void sweep_adapter_store(const AiGenerationWorld& world);

// The same sweep as the application schedules it once its data is open: on
// the blocking pool, never waiting for it. `done` runs after it.
void schedule_adapter_store_sweep(AiGenerationWorld world, std::function<void()> done = {});

bool adapter_arm_file_present(const ModelCatalogEntry& entry, const AdapterDef& adapter,
                              const std::filesystem::path& adapter_store);
bool base_model_installed(const ModelCatalogEntry& base, const ModelShelf& shelf);

// {"state": "idle" | "downloading" | "ready" | "failed" | "stopped", ...}
nlohmann::json compute_ai_generation_status(const AiGenerationWorld& world);
void emit_ai_generation_status(const AiGenerationWorld& world);

// The base file on disk must be the one the adapter was built against.
std::expected<void, std::string> check_base_identity(const AdapterArm& arm, const ModelCatalogEntry& base,
                                                     const ModelShelf& shelf);

// The cells an adapter download reports into: the fetch's own, or the model
// download's for a composite model.
struct ArtifactCells {
    CancelFlag& cancel;
    std::function<void(std::uint64_t expected)> begin;
    std::function<void(std::uint64_t bytes, double speed)> progress;
};
std::expected<void, std::string> download_adapter(const ModelCatalogEntry& entry, const AdapterArm& arm,
                                                  const ModelShelf& shelf, app::EventSink& events, ArtifactCells cells,
                                                  ArtifactTiming timing = {});

// One run of the background adapter fetch (the caller has set `running`;
// the run clears it and announces the status at its end).
void run_adapter_fetch(const AiGenerationWorld& world);

// One run of the background policy-pack fetch: every registry pack not yet
// stored, one after another; a failure is logged, kept and the run goes on.
// The caller has set `running`; the run clears it and announces the status.
void run_policy_pack_fetch(const AiGenerationWorld& world);

// Clears the recorded failures, starts an adapter run and a pack run unless
// one of that kind is going, and announces the status. Never waits for them.
void start_ai_generation_fetch(AiGenerationWorld world);

} // namespace corvane::downloads
