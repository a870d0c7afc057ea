#pragma once
// The desktop's idle-sleep inhibitor as a record of the locks held, for the
// sleep guard's tests; it can be told to refuse, and to be slow: with `hold`
// set each create waits inside the call until the test lets it answer, as a
// logind that takes its time on the system bus would.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/power_assertions.h"

namespace corvane::ble_bridge::testing {

struct FakePowerAssertions final : platform::PowerAssertions {
    std::expected<platform::AssertionId, std::string> create(platform::AssertionKind kind, std::string_view reason) override
    {
        std::unique_lock guard(lock);
        ++creates;
        if (hold) {
            ++waiting;
            changed.notify_all();
            changed.wait(guard, [&] { return answers > 0; });
            --answers;
            --waiting;
        }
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
    // Waits (at most 10 s) until `count` creates are inside the call.
    bool wait_for_callers(int count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting == count; });
    }
    // Lets every create inside the call answer, and those that come later.
    void answer_all()
    {
        std::lock_guard guard(lock);
        hold = false;
        answers += waiting;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    int waiting = 0;
    int answers = 0;
    std::map<platform::AssertionId, std::pair<platform::AssertionKind, std::string>> held;
    platform::AssertionId next = 41;
    int creates = 0;
    bool refuse = false;
};

} // namespace corvane::ble_bridge::testing
