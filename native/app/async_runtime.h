#pragma once
// The process's one async runtime: a pool of worker threads (one per hardware
// thread) for tasks, and a separate pool for blocking work (database copies,
// keychain calls, file hashing, update installation) so that a slow blocking
// call never starves the tasks. Both are created on first use and live until
// the process ends.
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::runtime {

asio::thread_pool& async_pool();
asio::thread_pool& blocking_pool();

inline asio::thread_pool::executor_type async_executor() { return async_pool().get_executor(); }
inline asio::thread_pool::executor_type blocking_executor() { return blocking_pool().get_executor(); }

// Runs `work` on the blocking pool and resumes the awaiting task with its
// result once it is done. A caller passes work that owns memory as a named
// local (std::move(job)), never as a temporary inside the co_await
// expression: GCC 12 destroys such temporaries twice.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work)
{
    using R = std::invoke_result_t<F&>;
    // A named local, not a temporary of the co_await expression: GCC 12
    // destroys such a temporary twice, which freed whatever the work owns
    // (a path, a text) a second time.
    auto on_blocking_pool = [work = std::move(work)]() mutable -> asio::awaitable<R> {
        if constexpr (std::is_void_v<R>) {
            work();
            co_return;
        } else {
            co_return work();
        }
    };
    co_return co_await asio::co_spawn(blocking_executor(), std::move(on_blocking_pool), asio::use_awaitable);
}

} // namespace corvane::runtime
