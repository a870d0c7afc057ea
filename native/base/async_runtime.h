#pragma once
// The process's one async runtime: a pool of worker threads (one per hardware
// thread) for tasks, and a separate pool for blocking work (database copies,
// keychain calls, file hashing, update installation) so that a slow blocking
// call never starves the tasks. Both are created on first use and live until
// the process ends.
//
// The blocking pool grows: work that finds every thread busy gets a new one,
// so calls that wait (for a download's turn, for the keychain, for a
// generation to end) can never hold up a snapshot or a backup behind them.
// Threads beyond the pool's base size end after a while without work.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::runtime {

asio::thread_pool& async_pool();

inline asio::thread_pool::executor_type async_executor() { return async_pool().get_executor(); }

// Hands `job` to the blocking pool; it runs on a thread of its own as soon
// as no idle thread can take it.
void post_blocking(std::move_only_function<void()> job);

struct BlockingPoolFigures {
    std::size_t threads = 0; // threads alive now
    std::size_t idle = 0;    // of which waiting for work
    std::size_t queued = 0;  // jobs not yet taken
    std::size_t base = 0;    // threads kept however long they idle
    std::size_t limit = 0;   // threads at most
};
BlockingPoolFigures blocking_pool_figures();

// Runs `work` on the blocking pool and resumes the awaiting task on its own
// executor with the result once it is done; an exception thrown by `work`
// comes out of the co_await.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work)
{
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto initiate = [](auto handler, F job) {
        auto executor = asio::get_associated_executor(handler);
        post_blocking([job = std::move(job), handler = std::move(handler), executor]() mutable {
            std::exception_ptr failure;
            std::optional<Value> value;
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    value.emplace();
                } else {
                    value.emplace(job());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            asio::post(executor, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                std::move(handler)(failure, std::move(value));
            });
        });
    };
    // The work travels by value into the initiation, never as a temporary
    // of the co_await expression (GCC 12 destroys such temporaries twice).
    auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<Value>)>(
        std::move(initiate), asio::use_awaitable, std::move(work));
    if constexpr (std::is_void_v<R>) co_return;
    else co_return std::move(*result);
}

} // namespace corvane::runtime
