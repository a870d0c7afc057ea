/*
 * Decides which model, adapter and prompt pack serve a task, and keeps that choice under an id so
 * that prompt building and generation later work from the same one. Beginning a request picks the
 * runtime, tries the adapters for the task on the selected base or, when there are none, takes the
 * base model with a pack, and stores the result in a map under a lock. Lookups hand out shared
 * pointers, so a request once found outlives the clearing of the map. Clearing also raises a
 * counter, by which a request still being resolved notices that its choice is out of date. Calls
 * without an id pass only where the registry lists nothing that demands a request.
 */
#include "inference/serving_requests.h"

#include <algorithm>
#include <filesystem>

#include "base/log.h"
#include "commands/command_table.h"
#include "downloads/adapter_store.h"
#include "inference/carried_packs.h"
#include "inference/end_serving_request.h"
#include "prompt_packs/pack_store.h"

namespace corvane::inference {

using Json = nlohmann::json;

namespace {

namespace fs = std::filesystem;
using downloads::AdapterArm;
using downloads::AdapterDef;
using downloads::PolicyPackDef;

constexpr log::Target kServingRequestLog{"corvane_lib::serving_request"};
constexpr std::string_view kNotReadyText = "AI is not ready to generate yet.";

// The one refusal sent as an object with a code; the other errors of this file are plain strings,
// wrapped in Json where the signature asks for it.
Json unavailable()
{
    Json refusal = Json::object();
    refusal["code"] = "ai_generation_unavailable";
    refusal["message"] = std::string(kNotReadyText);
    return refusal;
}

// Highest artifact version first; equal versions keep their order.
template <class Item, class Version>
void order_by_version(std::vector<Item>& items, Version version)
{
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return version(a) > version(b); });
}

// The stored pack file, loaded: none when it is not downloaded.
std::expected<std::optional<prompts::PolicyPack>, std::string> load_stored_pack(const PolicyPackDef& pack,
                                                                                const fs::path& adapters_folder)
{
    // A path that cannot be formed is an error rather than a missing pack, so it ends up in the
    // log instead of being passed over in silence.
    auto path = downloads::policy_pack_path_in(adapters_folder, pack);
    if (!path) return std::unexpected(path.error());
    return prompts::load_prompt_pack(*path, pack.compatible_adapter);
}

// The first of the packs, highest version first, that is stored, reads and
// passes `check`; the others are logged by name.
template <class Check>
std::optional<prompts::PolicyPack> first_usable_pack(std::vector<PolicyPackDef> packs, const fs::path& adapters_folder,
                                                     Check check)
{
    // The packs came in by value, so the sorting leaves the registry's own order alone.
    order_by_version(packs, [](const PolicyPackDef& pack) { return pack.artifact_version; });
    for (const auto& def : packs) {
        auto loaded = load_stored_pack(def, adapters_folder);
        if (!loaded) {
            kServingRequestLog.warn("[serving] pack {} could not be read: {}", def.name, loaded.error());
            continue;
        }
        // Not being stored is an ordinary state and gets no warning. With version 3 not stored,
        // version 2 lacking texts and version 1 complete, the loop passes over 3 silently, warns
        // about 2 and returns 1.
        if (!*loaded) continue;
        if (auto usable = check(**loaded); !usable) {
            kServingRequestLog.warn("[serving] pack {} unusable: {}", def.name, usable.error());
            continue;
        }
        return std::move(**loaded);
    }
    return std::nullopt;
}

// The adapter's arm that layers on `base`: the gguf arm, else the mlx arm.
const AdapterArm* arm_on_base(const AdapterDef& adapter, std::string_view base)
{
    // The pointer leads into the adapter passed in, so it is valid only as long as that registry
    // entry is.
    if (adapter.gguf && adapter.gguf->base_model == base) return &*adapter.gguf;
    if (adapter.mlx && adapter.mlx->base_model == base) return &*adapter.mlx;
    return nullptr;
}

// What a request will be served with, before it has an id. For a plain base model the identity
// keeps its defaults, and the pack may be null when the registry lists neither packs nor adapters.
struct ServingChoice {
    std::string model;
    ResolvedModel resolved;
    AdapterServingContract identity;
    std::shared_ptr<const prompts::PolicyPack> pack;
};

// Both pointers lead into the catalogue's registry, which must not change while candidates are in
// use. The arm is the one found on the served base.
struct Candidate {
    const AdapterDef* adapter;
    const AdapterArm* arm;
};

// The adapters of `scope` on the served base, highest version first.
std::vector<Candidate> candidates_in_scope(const ServingCatalogue& known, std::string_view scope, std::string_view base)
{
    std::vector<Candidate> found;
    for (const auto& adapter : known.registry.adapters)
        if (adapter.scope == scope)
            if (const AdapterArm* arm = arm_on_base(adapter, base)) found.push_back({&adapter, arm});
    // The version compared is that of the arm on this base, so an adapter whose two arms differ in
    // version is ranked by the one that matched.
    order_by_version(found, [](const Candidate& c) { return c.arm->artifact_version; });
    return found;
}

// One candidate tried: its composite served with its pack, none when one of
// its files is not stored (or it has no composite or pack), or the text that
// makes it unusable.
std::expected<std::optional<ServingChoice>, std::string>
try_candidate(const ServingCatalogue& known, const Candidate& candidate, std::string_view task, std::string_view base,
              ModelRuntime runtime, const fs::path& adapters_folder)
{
    const AdapterDef& adapter = *candidate.adapter;
    // The candidate may have matched through either arm. The arm for the chosen runtime must exist
    // and sit on the same base too; otherwise an adapter found by its gguf arm could be served
    // under the other runtime.
    const auto& runtime_arm = downloads::arm_for(adapter, runtime);
    if (!runtime_arm || runtime_arm->base_model != base) return std::nullopt;
    const auto& composites = known.registry.composite_entries;
    // Both the runtime and the adapter have to match, because an adapter can have an arm, and so a
    // composite, for each runtime.
    auto composite = std::find_if(composites.begin(), composites.end(), [&](const ModelCatalogEntry& entry) {
        return entry.runtime == runtime && entry.adapter == adapter.name;
    });
    if (composite == composites.end()) return std::nullopt;
    const auto& packs = known.registry.policy_packs;
    auto pack = std::find_if(packs.begin(), packs.end(),
                             [&](const PolicyPackDef& p) { return p.compatible_adapter == adapter.name; });
    if (pack == packs.end()) return std::nullopt;
    // Checked before anything is resolved: without the adapter's stored file the result is none,
    // which sends choose_serving on to the next candidate without a warning.
    if (!adapter_blob_path_checked(composite->name, runtime_arm->artifact.url, adapters_folder))
        return std::nullopt;
    auto resolved = resolve_model(composite->name, known.base_models, known.registry);
    if (!resolved) return std::unexpected(resolved.error());
    auto loaded = load_stored_pack(*pack, adapters_folder);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::nullopt;
    // A pack that loads but lacks texts for this task is an error, not none, so that the reason
    // reaches the log before the next candidate is tried.
    if (auto complete = check_pack_for_task(task, **loaded); !complete) return std::unexpected(complete.error());
    ServingChoice choice;
    choice.model = composite->name;
    choice.resolved = std::move(*resolved);
    choice.identity = {adapter.name, candidate.arm->artifact_version, adapter.serving_contract};
    choice.pack = std::make_shared<const prompts::PolicyPack>(std::move(**loaded));
    return choice;
}

// The pack the program carries for the base, when it serves the task.
std::expected<std::shared_ptr<const prompts::PolicyPack>, std::string> carried_for_task(const ServingCatalogue& known,
                                                                                         std::string_view task,
                                                                                         std::string_view base)
{
    // A null pack means that none is carried for the base or that the carried one doesn't cover
    // the task. Only a carried pack that cannot be opened is an error, and serve_base then refuses
    // the request.
    const auto* carried = carried_pack_of(known.registry, base);
    if (carried == nullptr) return std::shared_ptr<const prompts::PolicyPack>();
    auto pack = open_carried_pack(*carried);
    if (!pack) return std::unexpected(pack.error());
    if (auto complete = check_pack_for_task(task, **pack); !complete) {
        kServingRequestLog.warn("[serving] pack {} unusable: {}", carried->name, complete.error());
        return std::shared_ptr<const prompts::PolicyPack>();
    }
    return *pack;
}

// The base model served, with the registry's best pack for the task when the
// registry lists packs or adapters; the pack the program carries for the
// base serves when no fetched pack does (or when the registry lists none).
std::expected<ServingChoice, Json> serve_base(const ServingCatalogue& known, std::string_view task, const std::string& base,
                                              const fs::path& adapters_folder)
{
    auto resolved = resolve_model(base, known.base_models, known.registry);
    if (!resolved) return std::unexpected(Json(resolved.error()));
    ServingChoice choice;
    choice.model = base;
    choice.resolved = std::move(*resolved);
    // Once the registry lists a pack or an adapter, the base may not be served without a pack: if
    // neither a stored nor a carried one fits, the request is refused as unavailable. With an
    // empty registry a null pack is accepted.
    const bool released = known.lists_policy_pack() || known.lists_adapter();
    if (released) {
        auto pack = first_usable_pack(known.registry.policy_packs, adapters_folder,
                                      [&](const prompts::PolicyPack& p) { return check_pack_for_task(task, p); });
        if (pack) choice.pack = std::make_shared<const prompts::PolicyPack>(std::move(*pack));
    }
    if (!choice.pack) {
        auto carried = carried_for_task(known, task, base);
        if (!carried) return std::unexpected(Json(carried.error()));
        choice.pack = std::move(*carried);
        if (released && !choice.pack) return std::unexpected(unavailable());
    }
    // The reply names the base while the engine is given the resolved entry, so the two must be
    // the same model.
    if (choice.resolved.name != base) return std::unexpected(Json("Resident model mismatch"));
    return choice;
}

// What serves `task` on the selected model: a released adapter of the task's
// scope (or the unified one) when the registry has one for the base, else
// the base itself.
std::expected<ServingChoice, Json> choose_serving(const ServingCatalogue& known,
                                                  const std::vector<ModelCatalogEntry>& catalogue, std::string_view task,
                                                  std::string_view model, ModelRuntime runtime,
                                                  const fs::path& adapters_folder)
{
    auto selected = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& e) { return e.name == model; });
    std::string base(model);
    // A selected composite only supplies its base. Its own adapter gets no preference: the
    // candidates on that base are tried by version, so a newer adapter of the task's scope goes
    // first.
    if (selected != catalogue.end() && selected->adapter) {
        const auto& adapters = known.registry.adapters;
        auto adapter = std::find_if(adapters.begin(), adapters.end(), [&](auto& a) { return a.name == *selected->adapter; });
        if (adapter == adapters.end() || !downloads::arm_for(*adapter, runtime)) return std::unexpected(unavailable());
        base = downloads::arm_for(*adapter, runtime)->base_model;
    }
    auto scope = task_scope(task);
    // Tasks that no scope covers go to the base model, even when a composite was selected.
    if (!scope) return serve_base(known, task, base, adapters_folder);
    auto candidates = candidates_in_scope(known, *scope, base);
    // The unified adapters are looked at only if the scope has no adapter at all on this base.
    // Adapters that exist but turn out unusable don't bring them in.
    if (candidates.empty()) candidates = candidates_in_scope(known, "unified", base);
    if (candidates.empty()) return serve_base(known, task, base, adapters_folder);
    for (const auto& candidate : candidates) {
        auto tried = try_candidate(known, candidate, task, base, runtime, adapters_folder);
        if (!tried) {
            kServingRequestLog.warn("[serving] {} not usable for {}: {}", candidate.adapter->name, task, tried.error());
            continue;
        }
        if (*tried) return std::move(**tried);
    }
    // Adapters are listed for the task but none can be used, for instance because none is
    // downloaded. The request is refused rather than quietly served by the bare base.
    return std::unexpected(unavailable());
}

} // namespace

// A fresh copy with the base models first. Iterators into it are valid only while the caller keeps
// the vector.
std::vector<ModelCatalogEntry> ServingCatalogue::entries() const
{
    std::vector<ModelCatalogEntry> all = base_models;
    all.insert(all.end(), registry.composite_entries.begin(), registry.composite_entries.end());
    return all;
}

// A missing name or version is written as null instead of being left out, so the three keys are
// there for a plain base model too.
Json contract_json(const AdapterServingContract& contract)
{
    Json out = Json::object();
    out["adapter_name"] = contract.adapter_name ? Json(*contract.adapter_name) : Json(nullptr);
    out["artifact_version"] = contract.artifact_version ? Json(*contract.artifact_version) : Json(nullptr);
    out["serving_contract"] = contract.serving_contract;
    return out;
}

void clear_serving_requests(ServingRequests& requests)
{
    std::lock_guard guard(requests.lock);
    // Raised under the same lock that begin_serving_request holds while it compares and inserts. A
    // request therefore either got into the map before and is cleared here, or sees the new number
    // and gives up.
    requests.generation.fetch_add(1);
    requests.requests.clear();
}

// A task that is not in the table, such as digest, has no scope: it is served by the base, and
// serving_request_for_task lets it pass without an id. The views returned point at string literals
// and stay valid.
std::optional<std::string_view> task_scope(std::string_view task)
{
    static const std::pair<std::string_view, std::string_view> scopes[] = {
        {"event_atom", "fba"},           {"session_paragraph", "fba"}, {"hypothesis", "fba"},
        {"summary_narrative", "narrative"}, {"claim_extraction", "narrative"}, {"editor_continue", "editor"},
        {"editor_shorten", "editor"},    {"editor_improve", "editor"}, {"editor_transition", "editor"},
    };
    for (const auto& [name, scope] : scopes)
        if (name == task) return scope;
    return std::nullopt;
}

// A null pack is a success: it tells the caller to take its texts from the pack store. It comes
// back for a call without an id that needs none, and also for a request that was begun without a
// pack.
std::expected<std::shared_ptr<const prompts::PolicyPack>, std::string>
serving_request_for_task(ServingRequests& requests, const std::optional<std::string>& id, std::string_view task)
{
    if (id) {
        auto request = lookup_serving_request(requests, *id);
        if (!request) return std::unexpected(request.error());
        // A request is good only for the task it was begun with: one begun for editor_shorten is
        // refused for editor_improve, since its pack was checked for the former.
        if ((*request)->task != task) return std::unexpected("AI serving request task mismatch: expected " + std::string(task));
        return (*request)->pack;
    }
    if (auto scope = task_scope(task)) {
        // One listed adapter of the task's scope, or a unified one, is enough to demand a request,
        // on whichever base it layers and whether or not it is downloaded.
        for (const auto& adapter : requests.catalogue.registry.adapters)
            if (adapter.scope == *scope || adapter.scope == "unified")
                return std::unexpected(std::string("A serving request is required for this released task"));
    }
    return std::shared_ptr<const prompts::PolicyPack>();
}

// The error is the "yes" here: success means that no request is needed and the caller may go on to
// the carried pack.
std::expected<void, std::string> prompt_pack_requires_serving_request(ServingRequests& requests)
{
    if (requests.catalogue.lists_policy_pack() || requests.catalogue.lists_adapter())
        return std::unexpected(std::string("A serving request is required to resolve a released prompt pack"));
    return {};
}

// Reads the texts the task will need and drops them again, keeping only the error, so an
// incomplete pack is found while the request begins and not when the prompt is built.
std::expected<void, std::string> check_pack_for_task(std::string_view task, const prompts::PolicyPack& pack)
{
    auto first_missing = [](const auto& bundle) -> std::expected<void, std::string> {
        if (!bundle) return std::unexpected(bundle.error());
        return {};
    };
    if (task == "digest") return first_missing(prompts::digest_pack_texts(pack));
    if (task == "hypothesis") {
        // A hypothesis needs two sets of texts, its own and the web prompts; the first one missing
        // is reported.
        if (auto hypothesis = first_missing(prompts::hypothesis_pack_texts(pack)); !hypothesis) return hypothesis;
        return first_missing(prompts::collect_web_prompt_texts(pack));
    }
    if (task == "summary_narrative" || task == "claim_extraction") return first_missing(prompts::summary_pack_texts(pack));
    if (task == "cross_session_summary" || task == "cross_session_intervention")
        return first_missing(prompts::cross_session_pack_texts(pack));
    // Tasks not named above end here, among them event_atom and the editor tasks, and so does a
    // task this function doesn't know.
    return first_missing(prompts::collect_web_prompt_texts(pack));
}

// None means that the registry lists neither adapters nor packs. Once it lists something, the lack
// of a usable stored pack is an error, so a caller can tell the two cases apart.
std::expected<std::optional<prompts::WebPackTexts>, std::string> registry_web_prompt_texts(ServingRequests& requests)
{
    const auto& known = requests.catalogue;
    if (!known.lists_adapter() && !known.lists_policy_pack()) return std::nullopt;
    auto models = models_dir();
    if (!models) return std::unexpected(models.error());
    std::vector<PolicyPackDef> packs;
    // Packs for an adapter the registry doesn't list are dropped before the ordering; otherwise
    // such a pack with a higher version would win over a listed one.
    for (const auto& pack : known.registry.policy_packs)
        if (std::ranges::any_of(known.registry.adapters, [&](auto& a) { return a.name == pack.compatible_adapter; }))
            packs.push_back(pack);
    auto pack = first_usable_pack(std::move(packs), *models / "adapters",
                                  [](const prompts::PolicyPack& p) -> std::expected<void, std::string> {
                                      auto texts = prompts::collect_web_prompt_texts(p);
                                      if (!texts) return std::unexpected(texts.error());
                                      return {};
                                  });
    if (!pack) return std::unexpected(std::string(kNotReadyText));
    // The check above passed on only success or failure, so the texts are read once more from the
    // pack that won.
    auto texts = prompts::collect_web_prompt_texts(*pack);
    if (!texts) return std::unexpected(texts.error());
    return std::optional<prompts::WebPackTexts>(std::move(*texts));
}

// The catalogue, the model and the pack files are worked through without the lock; only the last
// checks and the insertion hold it. An error on the way leaves no request behind.
std::expected<Json, Json> begin_serving_request(ServingRequests& requests, std::string_view task, std::string_view model,
                                                prompts::PackStore* store)
{
    // Must be read before anything is resolved. If it is 4 here and a clear raises it to 5
    // meanwhile, the comparison under the lock fails and the outdated choice is dropped.
    const std::uint64_t generation = requests.generation.load();
    const ServingCatalogue& known = requests.catalogue;
    const auto catalogue = known.entries();
    auto mlx = choose_runtime(model, catalogue);
    if (!mlx) return std::unexpected(Json(mlx.error()));
    auto models = models_dir();
    if (!models) return std::unexpected(Json(models.error()));

    auto choice = choose_serving(known, catalogue, task, model, *mlx ? ModelRuntime::Mlx : ModelRuntime::LlamaCpp,
                                 *models / "adapters");
    if (!choice) return std::unexpected(std::move(choice.error()));
    // The served model can differ from the one asked for, such as a composite chosen for its base.
    // The think suppression and sampling in the reply come from the served entry.
    auto served = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& e) { return e.name == choice->model; });
    if (served == catalogue.end()) return std::unexpected(Json("Unknown selected model"));
    // The model's first use puts its carried pack into the pack store too.
    if (store != nullptr) (void)install_carried_pack(*store, known, choice->resolved.name);

    auto request = std::make_shared<BegunServingRequest>();
    request->task = std::string(task);
    request->model = std::move(choice->model);
    request->resolved = std::move(choice->resolved);
    request->identity = std::move(choice->identity);
    request->pack = std::move(choice->pack);
    // An optional hook in the gap between resolving and storing. It runs without the lock, so it
    // may itself clear the requests, which the comparison below then notices.
    if (requests.after_resolution) requests.after_resolution();
    std::string id;
    {
        std::lock_guard guard(requests.lock);
        if (requests.generation.load() != generation)
            return std::unexpected(Json("AI serving request was invalidated during resolution"));
        // A full map refuses the newcomer; no older request is dropped to make room.
        if (requests.requests.size() >= kServingRequestLimit) return std::unexpected(Json("Too many pending AI requests"));
        // Taken after both checks, so a refused request uses up no id. The id is the counter's old
        // value as decimal text.
        id = std::to_string(requests.next_id.fetch_add(1));
        requests.requests.emplace(id, request);
    }
    // Built outside the lock from the local shared pointer, so a clear at this moment doesn't take
    // the request away.
    Json reply = Json::object();
    reply["id"] = id;
    reply["model"] = request->model;
    reply["template"] = request->resolved.template_name;
    reply["think_suppression"] = std::string(think_suppression_json_name(served->think_suppression));
    reply["sampling"] = sampling_json(served->sampling);
    reply["identity"] = contract_json(request->identity);
    return reply;
}

// Json objects of this library keep their keys sorted by name, so the order wanted in the text is
// set by the key lists below. A key that isn't in a list is not written: a new field of the reply
// has to be added here too.
commands::JsonText serving_reply_text(const Json& reply)
{
    commands::JsonWriter out;
    // The lambda gets itself as the last argument because it cannot name itself; it descends one
    // level, for sampling and identity.
    auto write_in_order = [&](const Json& object, std::initializer_list<std::string_view> keys, auto& nested) -> void {
        out.begin_object();
        for (auto key : keys) {
            auto value = object.find(key);
            if (value == object.end()) continue;
            out.key(key);
            if (key == "sampling" && value->is_object())
                nested(*value, {"temperature", "top_p", "repeat_penalty", "num_predict", "num_ctx"}, nested);
            else if (key == "identity" && value->is_object())
                nested(*value, {"adapter_name", "artifact_version", "serving_contract"}, nested);
            else out.value(*value);
        }
        out.end_object();
    };
    write_in_order(reply, {"id", "model", "template", "think_suppression", "sampling", "identity"}, write_in_order);
    return std::move(out).finish();
}

// An id that was cleared and one that was never given out get the same answer.
std::expected<std::shared_ptr<const BegunServingRequest>, std::string> lookup_serving_request(ServingRequests& requests,
                                                                                              std::string_view id)
{
    std::lock_guard guard(requests.lock);
    auto it = requests.requests.find(std::string(id));
    if (it == requests.requests.end()) return std::unexpected(std::string("AI serving request expired or was released"));
    return it->second;
}

std::expected<std::pair<ResolvedModel, std::optional<AdapterServingContract>>, std::string>
resolve_serving_request_for_generation(ServingRequests& requests, const std::optional<std::string>& id,
                                       std::string_view model)
{
    if (id) {
        auto request = lookup_serving_request(requests, *id);
        if (!request) return std::unexpected(request.error());
        // The name compared is that of the served model, as the reply gave it. A request begun on
        // a base but served by a composite has to be generated under the composite's name; the
        // base's name is a mismatch.
        if ((*request)->model != model) return std::unexpected(std::string("AI serving request model mismatch"));
        // The model resolved at the beginning is used again, not looked up anew, so the engine
        // runs what the request's pack was chosen for.
        return std::pair{(*request)->resolved, std::optional<AdapterServingContract>((*request)->identity)};
    }
    // One adapter in the registry makes the request compulsory for every model. Listed packs alone
    // do not, unlike in prompt_pack_requires_serving_request.
    if (requests.catalogue.lists_adapter())
        return std::unexpected(std::string("A serving request is required before AI generation"));
    auto resolved = resolve_model(model, requests.catalogue.base_models, requests.catalogue.registry);
    if (!resolved) return std::unexpected(resolved.error());
    // The empty second part marks a generation without a request; one with a request carries an
    // identity even for a plain base model.
    return std::pair{*resolved, std::optional<AdapterServingContract>()};
}

} // namespace corvane::inference
