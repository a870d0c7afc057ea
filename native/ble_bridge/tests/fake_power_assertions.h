#pragma once
// The desktop's idle-sleep inhibitor as a record of the locks held, for the
// sleep guard's tests; it can be told to refuse.
#include <map>
#include <mutex>
#include <string>

#include "platform/power_assertions.h"

namespace corvane::ble_bridge::testing {

struct FakePowerAssertions final : platform::PowerAssertions {
    std::expected<platform::AssertionId, std::string> create(platform::AssertionKind kind, std::string_view reason) override
    {
        std::lock_guard guard(lock);
        ++creates;
        if (refuse) return std::unexpected(std::string("the desktop refused"));
        held.emplace(next, std::make_pair(kind, std::string(reason)));
        return next++;
    }
    void release(platform::AssertionId id) override
    {
        std::lock_guard guard(lock);
        held.erase(id);
    }
    std::size_t held_count()
    {
        std::lock_guard guard(lock);
        return held.size();
    }
    std::mutex lock;
    std::map<platform::AssertionId, std::pair<platform::AssertionKind, std::string>> held;
    platform::AssertionId next = 41;
    int creates = 0;
    bool refuse = false;
};

} // namespace corvane::ble_bridge::testing
