#pragma once
// The AI serving requests that have been begun and not yet ended, by id.
// Clearing them bumps the generation, so that work begun under an older
// generation is discarded when it completes.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvane::inference {

// What a begun request records comes with the serving layer.
struct BegunServingRequest {};

struct ServingRequests {
    std::mutex lock;
    std::unordered_map<std::string, BegunServingRequest> requests;
    std::uint64_t generation = 0;
};

} // namespace corvane::inference
