/*
 * Works out which adapters and policy packs belong on disk, reports their state and fetches what
 * is missing. start_ai_generation_fetch raises a running flag and starts a detached thread for
 * each kind of file; the runs share atomics and locked error texts with
 * compute_ai_generation_status, which may run on another thread at the same moment. Adapters go
 * from plan to base check to download one at a time under fetch_lock, while packs are taken in
 * registry order. A run lowers its flag before its last status.
 */
#include "downloads/ai_generation.h"

#include <thread>

#include "base/async_runtime.h"
#include "base/log.h"
#include "downloads/adapter_custody.h"
#include "downloads/adapter_store.h"
#include "downloads/verify_publish.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr log::Target kAdapterFetchLog{"corvane_lib::adapter_fetch"};
constexpr log::Target kPackLog{"corvane_lib::policy_pack"};

std::optional<std::string> read_error(std::mutex& lock, const std::optional<std::string>& error)
{
    std::lock_guard guard(lock);
    return error;
}

void set_error(std::mutex& lock, std::optional<std::string>& error, std::optional<std::string> value)
{
    std::lock_guard guard(lock);
    error = std::move(value);
}

bool pack_file_present(const AdapterDef& adapter, const AiGenerationWorld& world)
{
    // The first pack made for this adapter decides; later ones with the same compatible_adapter
    // are not looked at. An adapter that no pack names counts as lacking its file, which keeps an
    // installed target from reaching "ready".
    for (const auto& pack : world.packs) {
        if (pack.compatible_adapter != adapter.name) continue;
        auto path = policy_pack_path_in(world.shelf.adapter_store(), pack);
        if (!path) return false;
        std::error_code error;
        return fs::exists(fs::status(*path, error));
    }
    return false;
}

} // namespace

// Joins the catalogue with the adapter list and keeps only complete links. An entry is dropped
// when it names no adapter, when that adapter is not listed, when it has no arm for the entry's
// runtime, or when shelf.find does not know the arm's base model. The targets hold copies, so a
// plan stays valid on its own.
std::vector<AdapterTarget> adapter_targets(const ModelShelf& shelf)
{
    std::vector<AdapterTarget> targets;
    for (const auto& entry : shelf.catalogue) {
        if (!entry.adapter) continue;
        auto adapter = std::find_if(shelf.adapters.begin(), shelf.adapters.end(), [&](auto& a) { return a.name == *entry.adapter; });
        if (adapter == shelf.adapters.end()) continue;
        const auto& arm = arm_for(*adapter, entry.runtime);
        if (!arm) continue;
        const ModelCatalogEntry* base = shelf.find(arm->base_model);
        if (base == nullptr) continue;
        targets.push_back({entry, *adapter, *arm, *base});
    }
    return targets;
}

std::optional<AiGenerationWorld> current_ai_generation_world(AdapterFetchState& adapters, PackFetchState& packs,
                                                             app::EventSink& events, prompts::PackStore* loaded_packs)
{
    auto shelf = current_model_shelf();
    if (!shelf) return std::nullopt;
    return AiGenerationWorld{std::move(*shelf), registry_policy_packs(), adapters, packs, events, ArtifactTiming{},
                             loaded_packs};
}

bool adapter_arm_file_present(const ModelCatalogEntry& entry, const AdapterDef& adapter, const fs::path& adapter_store)
{
    const auto& arm = arm_for(adapter, entry.runtime);
    return arm && inference::adapter_blob_path_checked(entry.name, arm->artifact.url, adapter_store).has_value();
}

bool base_model_installed(const ModelCatalogEntry& base, const ModelShelf& shelf)
{
    // An Mlx base is taken as installed without a look at the disk; other runtimes need a
    // gguf_file name and that file in the models folder.
    if (base.runtime == ModelRuntime::Mlx) return true;
    std::error_code error;
    return base.gguf_file && fs::exists(fs::status(shelf.models_folder / *base.gguf_file, error));
}

// The first installed target that lacks its adapter or pack file decides the answer: "downloading"
// while a fetch is under way, else "failed" with the kept error, else "stopped". With every
// installed target complete the answer is "ready", even when an old error is still kept. No
// adapters, or no installed base, gives "idle".
Json compute_ai_generation_status(const AiGenerationWorld& world)
{
    if (world.shelf.adapters.empty()) return Json{{"state", "idle"}};
    AdapterFetchState& fetch = world.adapters;
    bool busy = fetch.running.load() || world.packs_fetch.running.load();
    if (!busy) {
        // No flag is up, yet the lock may still be held by someone other than a run, which counts
        // as busy too. The probe gives the lock back at the end of this block. A caller must not
        // hold fetch_lock itself, since try_lock on a std::mutex the thread already owns is
        // undefined.
        std::unique_lock probe(fetch.fetch_lock, std::try_to_lock);
        busy = !probe.owns_lock();
    }
    // Finished artifacts plus the one in progress: with 300 bytes completed, 50 of the next one
    // received and 500 planned, the front end is told 350 of 500.
    const std::uint64_t downloaded = fetch.completed_bytes.load() + fetch.artifact_bytes.load();
    const std::uint64_t total = fetch.planned_bytes.load();
    auto error = read_error(fetch.last_error_lock, fetch.last_error);
    if (!error) error = read_error(world.packs_fetch.last_error_lock, world.packs_fetch.last_error);

    std::vector<AdapterTarget> installed;
    for (auto& target : adapter_targets(world.shelf))
        if (base_model_installed(target.base, world.shelf)) installed.push_back(std::move(target));
    if (installed.empty()) return Json{{"state", "idle"}};
    for (const auto& target : installed) {
        bool complete = adapter_arm_file_present(target.entry, target.adapter, world.shelf.adapter_store()) &&
                        pack_file_present(target.adapter, world);
        if (complete) continue;
        if (busy) return Json{{"state", "downloading"}, {"downloaded_bytes", downloaded}, {"total_bytes", total}};
        if (error) return Json{{"state", "failed"}, {"message", *error}};
        return Json{{"state", "stopped"}};
    }
    return Json{{"state", "ready"}};
}

void emit_ai_generation_status(const AiGenerationWorld& world)
{
    world.events.emit("ai-generation-status", compute_ai_generation_status(world));
}

std::expected<void, std::string> check_base_identity(const AdapterArm& arm, const ModelCatalogEntry& base,
                                                     const ModelShelf& shelf)
{
    std::error_code error;
    fs::create_directories(shelf.models_folder, error);
    if (error) return std::unexpected("Failed to create models directory: " + error.message());
    if (arm.base_identity.kind != BaseIdentity::Kind::GgufSha256) return {};
    if (!base.gguf_file) return std::unexpected("llama.cpp base " + base.name + " has no gguf_file configured");
    // The whole base file is read and hashed before the adapter's download begins, so a wrong base
    // is refused before any adapter bytes are asked for.
    auto digest = sha256_file_hex(shelf.models_folder / *base.gguf_file);
    if (!digest) return std::unexpected(digest.error());
    if (*digest == arm.base_identity.value) return {};
    return std::unexpected("Base model " + base.name +
                           " on disk does not match the artifact this adapter was built against (hash mismatch). "
                           "Re-download " + base.display_name + " and retry.");
}

// Stores one adapter through download_artifact in the entry's folder. The cells decide who sees
// the progress and whose flag cancels it, so the steps are the same for any caller. The job points
// at the local client and at the caller's events and cells, so it must not outlive this call.
std::expected<void, std::string> download_adapter(const ModelCatalogEntry& entry, const AdapterArm& arm,
                                                  const ModelShelf& shelf, app::EventSink& events, ArtifactCells cells,
                                                  ArtifactTiming timing)
{
    auto client = build_artifact_client();
    if (!client) return std::unexpected(client.error());
    const fs::path folder = shelf.adapter_store() / entry_folder_name(entry.name);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Failed to create adapter directory: " + error.message());
    auto file = inference::artifact_file_name(entry.name, arm.artifact.url);
    if (!file) return std::unexpected(file.error());
    {
        // A request left over from an earlier download would stop this one at its first piece, so
        // the flag is lowered before anything is asked for.
        std::lock_guard guard(cells.cancel.lock);
        cells.cancel.requested = false;
    }
    cells.begin(arm.artifact.bytes);

    ArtifactJob job;
    job.url = arm.artifact.url;
    job.expected_sha256 = arm.artifact.sha256;
    job.registry_size = arm.artifact.bytes;
    // The stored name that every reader resolves (the artifact's name with
    // the store's own ending).
    job.final_path = folder / (*file + ".cvenc");
    job.part_path = folder / (*file + ".part");
    job.display_name = entry.name;
    job.client = &*client;
    job.events = &events;
    job.cancel = &cells.cancel;
    job.progress = cells.progress;
    job.timing = timing;
    if (auto fetched = download_artifact(job); !fetched) return fetched;
    // A cancel can arrive after the last check inside download_artifact, when the file is already
    // published; it is then taken away again, so that no cancelled adapter counts as present.
    if (cells.cancel.is_set()) {
        fs::remove(job.final_path, error);
        return std::unexpected(std::string("Download cancelled"));
    }
    auto stored = inference::adapter_blob_path_checked(entry.name, arm.artifact.url, shelf.adapter_store());
    if (!stored) return std::unexpected(stored.error());
    return {};
}

void sweep_adapter_store(const AiGenerationWorld& world)
{
    const SweepEngine& engine = world.engine;
    if (engine.state == nullptr || !engine.stop || !engine.drop_requests) return;
    // Declared outside the callback so that the lock taken there lasts until this function
    // returns, past the removal and past drop_requests. It stays empty when the sweep does not run
    // the callback.
    std::unique_lock<std::mutex> engine_control;
    const auto removed = sweep_unregistered_adapter_folders(world.shelf, world.packs, [&] {
        // No engine may read a folder while it goes.
        engine_control = std::unique_lock(engine.state->control_lock);
        engine.stop(*engine.state, world.events);
    });
    // The requests go also when the engine was stopped but no folder was removed, since the lock
    // is owned from the moment the callback ran.
    if (removed > 0 || engine_control.owns_lock()) engine.drop_requests();
}

void schedule_adapter_store_sweep(AiGenerationWorld world, std::function<void()> done)
{
    runtime::post_blocking([world = std::move(world), done = std::move(done)] {
        sweep_adapter_store(world);
        if (done) done();
    });
}

void run_adapter_fetch(const AiGenerationWorld& world)
{
    AdapterFetchState& fetch = world.adapters;
    sweep_adapter_store(world);
    std::vector<AdapterTarget> plan;
    for (auto& target : adapter_targets(world.shelf))
        if (base_model_installed(target.base, world.shelf) &&
            !adapter_arm_file_present(target.entry, target.adapter, world.shelf.adapter_store()))
            plan.push_back(std::move(target));
    // Error and counters are reset only when there is work, and before the status below, so this
    // run's first status starts from zero bytes against the new total.
    if (!plan.empty()) {
        set_error(fetch.last_error_lock, fetch.last_error, std::nullopt);
        fetch.completed_bytes = 0;
        fetch.artifact_bytes = 0;
        std::uint64_t planned = 0;
        for (auto& job : plan) planned += job.arm.artifact.bytes;
        fetch.planned_bytes = planned;
        emit_ai_generation_status(world);
    }
    for (const auto& job : plan) {
        // Held for one adapter at a time, so another holder of the lock can get in between two
        // jobs. That holder may have stored the very file planned here, which is why its presence
        // is asked again under the lock.
        std::lock_guard fetching(fetch.fetch_lock);
        if (adapter_arm_file_present(job.entry, job.adapter, world.shelf.adapter_store())) {
            fetch.completed_bytes += job.arm.artifact.bytes;
            continue;
        }
        auto fetched = check_base_identity(job.arm, job.base, world.shelf);
        if (fetched) {
            ArtifactCells cells{fetch.cancel_requested, [&](std::uint64_t expected) {
                                    fetch.artifact_bytes = 0;
                                    fetch.artifact_expected = expected;
                                },
                                [&](std::uint64_t bytes, double speed) {
                                    fetch.artifact_bytes = bytes;
                                    fetch.artifact_speed = speed;
                                }};
            fetched = download_adapter(job.entry, job.arm, world.shelf, world.events, cells, world.timing);
        }
        if (fetched) {
            fetch.completed_bytes += job.arm.artifact.bytes;
            fetch.artifact_bytes = 0;
        } else {
            kAdapterFetchLog.warn("[adapter-fetch] {} failed: {}", job.adapter.name, fetched.error());
            set_error(fetch.last_error_lock, fetch.last_error, fetched.error());
        }
    }
    // Lowered before the status is worked out; with the flag still up, a file that failed would be
    // reported as "downloading" and not as "failed".
    fetch.running = false;
    emit_ai_generation_status(world);
}

namespace {

// True means a new file was stored, false that one was there already; run_policy_pack_fetch needs
// the difference to know whether loaded texts are out of date. An existing file is taken by its
// presence, without hashing it again.
std::expected<bool, std::string> fetch_policy_pack(const PolicyPackDef& pack, const AiGenerationWorld& world)
{
    PackFetchState& fetch = world.packs_fetch;
    const fs::path folder = world.shelf.adapter_store() / entry_folder_name(pack.name);
    auto file = pack_file_name(pack);
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    if (fs::exists(fs::status(folder / *file, error))) return false;
    auto client = build_artifact_client();
    if (!client) return std::unexpected(client.error());
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Failed to create policy-pack directory: " + error.message());
    {
        std::lock_guard guard(fetch.cancel_requested.lock);
        fetch.cancel_requested.requested = false;
    }
    fetch.artifact_bytes = 0;
    fetch.artifact_expected = pack.bytes;
    ArtifactJob job;
    job.url = pack.url;
    job.expected_sha256 = pack.sha256;
    job.registry_size = pack.bytes;
    job.final_path = folder / *file;
    job.part_path = folder / (*file + ".part");
    job.display_name = pack.name;
    job.client = &*client;
    job.events = &world.events;
    job.cancel = &fetch.cancel_requested;
    job.progress = [&fetch](std::uint64_t bytes, double speed) {
        fetch.artifact_bytes = bytes;
        fetch.artifact_speed = speed;
    };
    job.timing = world.timing;
    if (auto fetched = download_artifact(job); !fetched) return std::unexpected(fetched.error());
    if (fetch.cancel_requested.is_set()) {
        fs::remove(job.final_path, error);
        return std::unexpected(std::string("Download cancelled"));
    }
    return true;
}

} // namespace

void run_policy_pack_fetch(const AiGenerationWorld& world)
{
    PackFetchState& fetch = world.packs_fetch;
    set_error(fetch.last_error_lock, fetch.last_error, std::nullopt);
    bool stored_any = false;
    for (const auto& pack : world.packs) {
        auto stored = fetch_policy_pack(pack, world);
        if (!stored) {
            kPackLog.warn("[policy-pack] eager fetch failed for {}: {}", pack.name, stored.error());
            set_error(fetch.last_error_lock, fetch.last_error, stored.error());
        } else if (*stored) {
            stored_any = true;
        }
    }
    // Emptied before the status goes out, so a reader that acts on "ready" does not meet texts of
    // the old pack.
    if (stored_any && world.loaded_packs != nullptr) prompts::drop_prompt_pack(*world.loaded_packs);
    fetch.running = false;
    emit_ai_generation_status(world);
}

void start_ai_generation_fetch(AiGenerationWorld world)
{
    set_error(world.adapters.last_error_lock, world.adapters.last_error, std::nullopt);
    set_error(world.packs_fetch.last_error_lock, world.packs_fetch.last_error, std::nullopt);
    // exchange returns the old value, so of two calls at once only the one that saw false starts a
    // thread. The list is tested first: with nothing to fetch the flag must not be raised, as no
    // run would lower it again.
    if (!world.shelf.adapters.empty() && !world.adapters.running.exchange(true)) {
        // The states live as long as the process; the run owns its copy of the rest.
        std::thread([world]() { run_adapter_fetch(world); }).detach();
    }
    if (!world.packs.empty() && !world.packs_fetch.running.exchange(true))
        std::thread([world]() { run_policy_pack_fetch(world); }).detach();
    emit_ai_generation_status(world);
}

} // namespace corvane::downloads
