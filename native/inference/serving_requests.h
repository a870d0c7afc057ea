#pragma once
// The AI serving requests that have been begun and not yet ended, by id. A
// serving request pins, for one AI task, the model that is really served and
// the identity every generation inside it reports back. Clearing them bumps
// the generation, so that a begin still resolving when the clear comes
// registers nothing.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/json_writer.h"
#include "downloads/adapter_registry.h"
#include "downloads/model_catalogue.h"
#include "prompt_packs/policy_pack.h"

namespace corvane::prompts {
struct PackStore;
}

namespace corvane::inference {

inline constexpr std::uint32_t kServingContract = 9;
inline constexpr std::size_t kServingRequestLimit = 64;

struct AdapterServingContract {
    std::optional<std::string> adapter_name;
    std::optional<std::uint32_t> artifact_version;
    std::uint32_t serving_contract = kServingContract;
};
nlohmann::json contract_json(const AdapterServingContract& contract);

struct BegunServingRequest {
    std::string task;
    std::string model;
    ResolvedModel resolved;
    AdapterServingContract identity;
    // The prompt pack the request was begun with, shared by every call
    // inside it: a stored one, or the one the program carries for the
    // served base; none when there is neither.
    std::shared_ptr<const prompts::PolicyPack> pack;
};

// The models serving chooses from: the base models and the adapter registry
// layered on them (adapters, composites, policy packs). Filled where the
// requests are created and read-only afterwards.
struct ServingCatalogue {
    std::vector<ModelCatalogEntry> base_models = builtin_models();
    downloads::AdapterRegistry registry;

    // The bases followed by the registry's composites.
    std::vector<ModelCatalogEntry> entries() const;
    bool lists_adapter() const { return !registry.adapters.empty(); }
    bool lists_policy_pack() const { return !registry.policy_packs.empty(); }
};

struct ServingRequests {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const BegunServingRequest>> requests;
    std::atomic<std::uint64_t> next_id{0};
    std::atomic<std::uint64_t> generation{0};
    // Runs between a begin's resolution and its registration (tests use it
    // to clear at that moment).
    std::function<void()> after_resolution;
    // Set before the first request; the application fills it from the
    // registry of this build at start-up.
    ServingCatalogue catalogue;
};

void clear_serving_requests(ServingRequests& requests);

// The request's reply, or its refusal: the "ai_generation_unavailable"
// object, or a text. With a pack store, the served base model's carried
// pack is put into it when it holds none (the model's first use).
std::expected<nlohmann::json, nlohmann::json> begin_serving_request(ServingRequests& requests, std::string_view task,
                                                                    std::string_view model,
                                                                    prompts::PackStore* store = nullptr);

// The reply as the page receives it: keys in the order id, model, template,
// think_suppression, sampling (temperature, top_p, repeat_penalty,
// num_predict, num_ctx), identity.
commands::JsonText serving_reply_text(const nlohmann::json& reply);

std::expected<std::shared_ptr<const BegunServingRequest>, std::string> lookup_serving_request(ServingRequests& requests,
                                                                                              std::string_view id);

// What a generation runs: through its serving request, or straight from the
// catalogue when it has none (then without provenance).
std::expected<std::pair<ResolvedModel, std::optional<AdapterServingContract>>, std::string>
resolve_serving_request_for_generation(ServingRequests& requests, const std::optional<std::string>& id,
                                       std::string_view model);

std::optional<std::string_view> task_scope(std::string_view task);

// The prompt pack a prompt builder for `task` works with: the one bound to
// the named serving request (or none), with the refusals for an unknown
// request, a request of another task, and a missing request where the
// registry's adapters require one. Changes nothing.
std::expected<std::shared_ptr<const prompts::PolicyPack>, std::string>
serving_request_for_task(ServingRequests& requests, const std::optional<std::string>& id, std::string_view task);

// Refuses when the registry lists any prompt pack or adapter: a released
// pack is then resolved only through a serving request.
std::expected<void, std::string> prompt_pack_requires_serving_request(ServingRequests& requests);

// The first missing entry among those the task's prompts take from the pack.
std::expected<void, std::string> check_pack_for_task(std::string_view task, const prompts::PolicyPack& pack);

// The web prompt texts without a serving request while the registry lists
// adapters or packs: those of the highest-version stored pack of a
// registered adapter that holds them all. None when the registry lists
// neither (the pack store answers then).
std::expected<std::optional<prompts::WebPackTexts>, std::string> registry_web_prompt_texts(ServingRequests& requests);

} // namespace corvane::inference
