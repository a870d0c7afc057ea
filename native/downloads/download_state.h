#pragma once
// The one active model download, as the progress query reads it. Registered
// with no active download and every cell cleared; the download task owns the
// cells while it runs.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::downloads {

struct DownloadState {
    std::mutex active_lock;
    std::optional<std::string> active_name; // none while no download runs

    // Read without a lock by the progress query.
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<std::uint64_t> downloaded_bytes{0};
    std::atomic<float> speed_mbps{0.0f};
    std::atomic<bool> verifying{false};
};

} // namespace corvane::downloads
