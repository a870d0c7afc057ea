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

#include <nlohmann/json.hpp>

#include "inference/model_catalogue.h"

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
};

struct ServingRequests {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const BegunServingRequest>> requests;
    std::atomic<std::uint64_t> next_id{0};
    std::atomic<std::uint64_t> generation{0};
    // Runs between a begin's resolution and its registration (tests use it
    // to clear at that moment).
    std::function<void()> after_resolution;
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

} // namespace corvane::inference
