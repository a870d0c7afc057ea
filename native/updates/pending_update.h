#pragma once
// The update found by the update check, with its downloaded package, waiting
// to be installed at exit. None at start-up.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::updates {

struct DownloadedUpdate {
    std::string version;
    std::vector<std::uint8_t> package;
};

struct PendingUpdate {
    std::mutex lock;
    std::optional<DownloadedUpdate> update;
};

} // namespace corvane::updates
