#pragma once
// The background fetch of adapters: its run flag, the numbers of the
// artifact in flight and of the run, its last failure, and the lock held
// while one adapter is checked and fetched. Registered empty at start-up.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "downloads/download_state.h"

namespace corvane::downloads {

struct AdapterFetchState {
    std::atomic<bool> running{false};
    CancelFlag cancel_requested;
    std::atomic<std::uint64_t> artifact_bytes{0};
    std::atomic<std::uint64_t> artifact_expected{0};
    std::atomic<double> artifact_speed{0.0};
    // Taken by the adapter fetch and a composite model's download (after the
    // download lock); delete_model only tries it.
    std::mutex fetch_lock;
    std::atomic<std::uint64_t> completed_bytes{0};
    std::atomic<std::uint64_t> planned_bytes{0};
    std::mutex last_error_lock;
    std::optional<std::string> last_error;
};

} // namespace corvane::downloads
