#include "inference/serving_requests.h"

#include "commands/command_table.h"
#include "inference/end_serving_request.h"

namespace corvane::inference {

using Json = nlohmann::json;

namespace {

Json unavailable()
{
    Json refusal = Json::object();
    refusal["code"] = "ai_generation_unavailable";
    refusal["message"] = "AI is not ready to generate yet.";
    return refusal;
}

} // namespace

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
    requests.generation.fetch_add(1);
    requests.requests.clear();
}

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

std::expected<std::shared_ptr<const prompts::PolicyPack>, std::string>
serving_request_for_task(ServingRequests& requests, const std::optional<std::string>& id, std::string_view task)
{
    std::lock_guard guard(requests.lock);
    if (id) {
        auto it = requests.requests.find(*id);
        if (it == requests.requests.end()) return std::unexpected(std::string("AI serving request expired or was released"));
        if (it->second->task != task)
            return std::unexpected("AI serving request task mismatch: expected " + std::string(task));
        return it->second->pack;
    }
    if (auto scope = task_scope(task)) {
        for (const auto& listed : requests.registry.adapter_scopes)
            if (listed == *scope || listed == "unified")
                return std::unexpected(std::string("A serving request is required for this released task"));
    }
    return std::shared_ptr<const prompts::PolicyPack>();
}

std::expected<void, std::string> prompt_pack_requires_serving_request(ServingRequests& requests)
{
    std::lock_guard guard(requests.lock);
    if (requests.registry.lists_policy_pack || !requests.registry.adapter_scopes.empty())
        return std::unexpected(std::string("A serving request is required to resolve a released prompt pack"));
    return {};
}

std::expected<Json, Json> begin_serving_request(ServingRequests& requests, std::string_view task, std::string_view model)
{
    const std::uint64_t generation = requests.generation.load();
    auto mlx = choose_runtime(model);
    if (!mlx) return std::unexpected(Json(mlx.error()));
    auto models = models_dir();
    if (!models) return std::unexpected(Json(models.error()));

    // This build lists no adapters and no prompt packs: a composite cannot be
    // served, and every task is served by the selected base model without a
    // pack.
    auto entry = find_catalogue_entry(model);
    if (entry && entry->adapter) return std::unexpected(unavailable());
    const std::string base(model);
    auto resolved = resolve_model(base);
    if (!resolved) return std::unexpected(Json(resolved.error()));
    if (resolved->name != base) return std::unexpected(Json("Resident model mismatch"));
    auto served = find_catalogue_entry(resolved->name);
    if (!served) return std::unexpected(Json("Unknown selected model"));

    auto request = std::make_shared<BegunServingRequest>();
    request->task = std::string(task);
    request->model = resolved->name;
    request->resolved = *resolved;
    if (requests.after_resolution) requests.after_resolution();
    std::string id;
    {
        std::lock_guard guard(requests.lock);
        if (requests.generation.load() != generation)
            return std::unexpected(Json("AI serving request was invalidated during resolution"));
        if (requests.requests.size() >= kServingRequestLimit) return std::unexpected(Json("Too many pending AI requests"));
        id = std::to_string(requests.next_id.fetch_add(1));
        requests.requests.emplace(id, request);
    }
    Json reply = Json::object();
    reply["id"] = id;
    reply["model"] = request->model;
    reply["template"] = request->resolved.template_name;
    reply["think_suppression"] = std::string(think_suppression_json_name(served->think_suppression));
    reply["sampling"] = sampling_json(served->sampling);
    reply["identity"] = contract_json(request->identity);
    return reply;
}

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
        if ((*request)->model != model) return std::unexpected(std::string("AI serving request model mismatch"));
        return std::pair{(*request)->resolved, std::optional<AdapterServingContract>((*request)->identity)};
    }
    // With adapters in the registry a serving request would be required
    // here; this build lists none.
    auto resolved = resolve_model(model);
    if (!resolved) return std::unexpected(resolved.error());
    return std::pair{*resolved, std::optional<AdapterServingContract>()};
}

} // namespace corvane::inference
