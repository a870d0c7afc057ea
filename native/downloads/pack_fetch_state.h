#pragma once
// The background fetch of policy packs: the same cells as the adapter
// fetch's, without a lock or run totals. Registered empty at start-up.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "downloads/download_state.h"

namespace corvane::downloads {

struct PackFetchState {
    std::atomic<bool> running{false};
    CancelFlag cancel_requested;
    std::atomic<std::uint64_t> artifact_bytes{0};
    std::atomic<std::uint64_t> artifact_expected{0};
    std::atomic<double> artifact_speed{0.0};
    std::mutex last_error_lock;
    std::optional<std::string> last_error;
};

} // namespace corvane::downloads
