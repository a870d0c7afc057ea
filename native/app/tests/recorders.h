#pragma once
// What the application asked of its surroundings, recorded for tests: the
// exits and restarts it requested and the events it sent to the windows. Both
// may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "app/exit_requests.h"

namespace corvane::testing {

struct RecordedExits final : app::ExitRequests {
    void request_exit(int status) override
    {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
        changed.notify_all();
    }
    void request_restart() override
    {
        std::lock_guard lock(mutex);
        ++restarts;
        changed.notify_all();
    }
    // True once n exits and restarts have been asked for in all.
    bool wait_for(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, within, [&] { return statuses.size() + static_cast<std::size_t>(restarts) >= n; });
    }
    std::vector<int> seen()
    {
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> statuses;
    int restarts = 0;
};

struct RecordedEvents final : app::EventSink {
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), payload);
    }
    std::size_t count(std::string_view name)
    {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& event : seen) n += event.first == name ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> seen;
};

} // namespace corvane::testing
