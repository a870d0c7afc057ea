#include "base/async_runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane::runtime {
namespace {

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Threads start when work comes and no idle one is there to take it. The
// base threads stay; the others end after `kIdleEnd` without work. The limit
// only guards the process against a flood of waiting calls: far more than a
// user's work ever keeps busy at once.
class BlockingPool {
public:
    static constexpr auto kIdleEnd = std::chrono::seconds(10);

    BlockingPool()
        : base_(std::max<std::size_t>(8, 2 * hardware_threads())), limit_(std::max<std::size_t>(512, base_))
    {
    }

    void post(std::move_only_function<void()> job)
    {
        bool start = false;
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(job));
            // Every idle thread takes one queued job; a job left over gets a
            // thread of its own.
            if (idle_ < queue_.size() && threads_ < limit_) {
                ++threads_;
                start = true;
            }
        }
        if (start) std::thread([this] { serve(); }).detach();
        else work_came_.notify_one();
    }

    BlockingPoolFigures figures()
    {
        std::lock_guard guard(lock_);
        return {threads_, idle_, queue_.size(), base_, limit_};
    }

private:
    void serve()
    {
        std::unique_lock guard(lock_);
        while (true) {
            if (!queue_.empty()) {
                auto job = std::move(queue_.front());
                queue_.pop_front();
                guard.unlock();
                job();
                job = nullptr; // whatever the job owns goes before the next one
                guard.lock();
                continue;
            }
            ++idle_;
            const bool came = work_came_.wait_for(guard, kIdleEnd, [&] { return !queue_.empty(); });
            --idle_;
            if (!came && threads_ > base_) {
                --threads_;
                return;
            }
        }
    }

    const std::size_t base_;
    const std::size_t limit_;
    std::mutex lock_;
    std::condition_variable work_came_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// The pools are never destroyed: detached tasks may still be running when
// the process exits, and joining them there would hold up the exit.
BlockingPool& blocking_pool()
{
    static auto* pool = new BlockingPool();
    return *pool;
}

} // namespace

asio::thread_pool& async_pool()
{
    static auto* pool = new asio::thread_pool(hardware_threads());
    return *pool;
}

void post_blocking(std::move_only_function<void()> job) { blocking_pool().post(std::move(job)); }

BlockingPoolFigures blocking_pool_figures() { return blocking_pool().figures(); }

} // namespace corvane::runtime
