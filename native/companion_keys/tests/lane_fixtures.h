#pragma once
// What the credential lane's tests drive it with: a clock that moves only
// when told, and a store that can hang like a keychain behind an unlock
// prompt nobody answers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion_keys/credential_lane.h"

namespace corvane::companion_keys::testing {

inline PairingRecord some_record()
{
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x5A);
    return new_pairing_record(ble_protocol::SecretKey(bytes), std::string(64, 'e'), "dev-lane", "Lane phone");
}

// A lane clock that moves only by advance(). It wakes every waiter on each
// move, and tells how many waiters are waiting since the latest move, so a
// test knows a waiter has looked at the new time.
class ManualLaneClock final : public LaneClock {
public:
    time_point now() const override
    {
        std::lock_guard guard(lock_);
        return now_;
    }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline) const override
    {
        std::uint64_t seen;
        {
            std::lock_guard guard(lock_);
            if (now_ >= deadline) return;
            seen = moves_;
            waiters_.push_back({lock.mutex(), &wake, seen});
            changed_.notify_all();
        }
        wake.wait(lock);
        std::lock_guard guard(lock_);
        auto at = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.wake == &wake && w.since == seen; });
        if (at != waiters_.end()) waiters_.erase(at);
        changed_.notify_all();
    }

    void advance(std::chrono::milliseconds by)
    {
        std::vector<Waiter> woken;
        {
            std::lock_guard guard(lock_);
            now_ += by;
            ++moves_;
            woken = waiters_;
        }
        // Each waiter's own mutex is taken before it is notified, so a waiter
        // between its time check and its wait cannot miss the move.
        for (const auto& waiter : woken) {
            std::lock_guard guard(*waiter.mutex);
            waiter.wake->notify_all();
        }
    }

    // Blocks until `count` waiters are waiting, each having entered its wait
    // after the latest move.
    void wait_for_waiters(std::size_t count) const
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] {
            return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                          [&](const Waiter& w) { return w.since == moves_; })) >= count;
        });
    }

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* wake;
        std::uint64_t since;
    };
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    time_point now_{std::chrono::hours(1)};
    std::uint64_t moves_ = 0;
    mutable std::vector<Waiter> waiters_;
};

// A store in memory that, until released, hangs in every call, and notes
// its calls and how many ran at once.
class StallingStore final : public PairingStore {
public:
    std::expected<void, std::string> save(const PairingRecord& record) override
    {
        enter("save");
        std::unique_lock guard(lock_);
        leave_after_release(guard);
        if (auto failure = take_failure()) return std::unexpected(*failure);
        record_ = record;
        return {};
    }
    std::expected<std::optional<PairingRecord>, std::string> load() override
    {
        enter("load");
        std::unique_lock guard(lock_);
        leave_after_release(guard);
        if (auto failure = take_failure()) return std::unexpected(*failure);
        return record_;
    }
    std::expected<void, std::string> remove() override
    {
        enter("delete");
        std::unique_lock guard(lock_);
        leave_after_release(guard);
        if (auto failure = take_failure()) return std::unexpected(*failure);
        record_.reset();
        return {};
    }

    void release()
    {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    void fail_with(std::string text)
    {
        std::lock_guard guard(lock_);
        failure_ = std::move(text);
    }
    void throw_next()
    {
        std::lock_guard guard(lock_);
        throw_next_ = true;
    }
    void wait_until_entered(std::size_t count)
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    int most_at_once() const
    {
        std::lock_guard guard(lock_);
        return most_;
    }

private:
    void enter(const char* name)
    {
        std::lock_guard guard(lock_);
        calls_.push_back(name);
        most_ = std::max(most_, ++inside_);
        changed_.notify_all();
    }
    void leave_after_release(std::unique_lock<std::mutex>& guard)
    {
        changed_.wait(guard, [&] { return released_; });
        --inside_;
    }
    std::optional<std::string> take_failure()
    {
        if (throw_next_) {
            throw_next_ = false;
            throw std::runtime_error("the keyring library broke");
        }
        return failure_;
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
    bool throw_next_ = false;
    std::optional<std::string> failure_;
    std::optional<PairingRecord> record_;
    std::vector<std::string> calls_;
    int inside_ = 0;
    int most_ = 0;
};

// Releases the store when the test ends, however it ends, so that the lane
// (destroyed after it) never waits on a call that hangs.
struct ReleaseAtEnd {
    StallingStore& store;
    explicit ReleaseAtEnd(StallingStore& s) : store(s) {}
    ~ReleaseAtEnd() { store.release(); }
};

} // namespace corvane::companion_keys::testing
