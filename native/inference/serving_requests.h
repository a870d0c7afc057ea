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

#include "inference/model_catalogue.h"
#include "prompts/policy_pack.h"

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
    // The prompt pack the request was begun with, shared with the pack
    // store; none when no pack serves the task.
    std::shared_ptr<const prompts::PolicyPack> pack;
};

// What the adapter registry lists, as the serving checks need it: the scopes
// of its adapters and whether it names any prompt pack. This build fetches
// no registry, so it stays empty.
struct RegistryListing {
    std::vector<std::string> adapter_scopes;
    bool lists_policy_pack = false;
};

struct ServingRequests {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const BegunServingRequest>> requests;
    std::atomic<std::uint64_t> next_id{0};
    std::atomic<std::uint64_t> generation{0};
    // Runs between a begin's resolution and its registration (tests use it
    // to clear at that moment).
    std::function<void()> after_resolution;
    RegistryListing registry; // under `lock`
};

void clear_serving_requests(ServingRequests& requests);

// The request's reply, or its refusal: the "ai_generation_unavailable"
// object, or a text.
std::expected<nlohmann::json, nlohmann::json> begin_serving_request(ServingRequests& requests, std::string_view task,
                                                                    std::string_view model);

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

} // namespace corvane::inference
