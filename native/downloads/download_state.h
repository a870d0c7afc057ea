#pragma once
// The state of model downloads: one at a time (later requests wait their
// turn, first come first served), the cancel request, and the live numbers
// that the progress query reads. Registered empty at start-up; nothing
// clears the numbers when a download ends, so the query goes on describing
// the last download until the next one starts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::downloads {

// A lock that serves its waiters in the order they came.
class FifoLock {
public:
    void lock() { lock_for(""); }
    // Takes the lock on behalf of a named holder (a model being downloaded).
    void lock_for(std::string holder)
    {
        std::unique_lock guard(mutex_);
        std::uint64_t ticket = next_ticket_++;
        turn_changed_.wait(guard, [&] { return serving_ == ticket; });
        holder_ = std::move(holder);
    }
    void unlock()
    {
        {
            std::lock_guard guard(mutex_);
            holder_.clear();
            ++serving_;
        }
        turn_changed_.notify_all();
    }

    // Takes the lock only when it is free and nobody waits for it; when it
    // is taken, tells who holds it, in the same step.
    bool try_lock(std::string* holder = nullptr)
    {
        std::lock_guard guard(mutex_);
        if (next_ticket_ != serving_) {
            if (holder != nullptr) *holder = holder_;
            return false;
        }
        ++next_ticket_;
        return true;
    }

    // Calls waiting for their turn (the holder not counted).
    std::uint64_t waiters()
    {
        std::lock_guard guard(mutex_);
        return next_ticket_ - serving_ - (next_ticket_ > serving_ ? 1 : 0);
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    std::string holder_;
};

// The cancel request of a download: a flag behind a lock.
struct CancelFlag {
    mutable std::mutex lock;
    bool requested = false;

    bool is_set() const
    {
        std::lock_guard guard(lock);
        return requested;
    }
};

struct DownloadState {
    CancelFlag cancel_requested;
    std::atomic<std::uint64_t> downloaded_bytes{0};
    std::atomic<std::uint64_t> total_bytes{0};
    std::mutex active_model_lock;
    std::optional<std::string> active_model; // the model whose download started last
    std::atomic<float> speed_mbps{0.0f};     // 1 MB = 1,048,576 bytes
    std::atomic<bool> verifying{false};
    FifoLock download_lock;
    std::atomic<std::uint64_t> cancel_epoch{0};
};

} // namespace corvane::downloads
