// Work handed to the blocking pool that owns memory comes back whole, and is
// freed once: the awaiting task and the pool never destroy it twice.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <string>
#include <thread>

#include "app/async_runtime.h"

namespace corvane::runtime {
namespace {

asio::awaitable<std::string> echo_on_blocking_pool(std::size_t length)
{
    auto job = [text = std::string(length, 'x'), caller = std::this_thread::get_id()] {
        return text + (std::this_thread::get_id() == caller ? " on the caller's thread" : "");
    };
    co_return co_await run_blocking(std::move(job));
}

TEST(RunBlocking, WorkThatOwnsMemoryRunsOnThePoolAndIsFreedOnce)
{
    for (int i = 0; i < 500; ++i) {
        auto done = asio::co_spawn(async_executor(), echo_on_blocking_pool(200), asio::use_future);
        ASSERT_EQ(done.get(), std::string(200, 'x')) << "round " << i;
    }
}

} // namespace
} // namespace corvane::runtime
