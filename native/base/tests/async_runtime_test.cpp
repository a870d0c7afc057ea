// Work handed to the blocking pool that owns memory comes back whole, and is
// freed once: the awaiting task and the pool never destroy it twice. Work
// that waits never holds up the work behind it.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async_runtime.h"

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

asio::awaitable<int> wait_for_latch(std::latch* release)
{
    auto job = [release] {
        release->wait();
        return 1;
    };
    co_return co_await run_blocking(std::move(job));
}

TEST(RunBlocking, WorkThatWaitsNeverHoldsUpTheWorkBehindIt)
{
    // Far more waiting calls than the pool has threads at its base, as a
    // page that floods the pool with calls that wait on something else.
    const std::size_t waiting = blocking_pool_figures().base * 4 + 40;
    std::latch release(1);
    std::vector<std::future<int>> waiters;
    for (std::size_t i = 0; i < waiting; ++i)
        waiters.push_back(asio::co_spawn(async_executor(), wait_for_latch(&release), asio::use_future));
    auto behind = asio::co_spawn(async_executor(), echo_on_blocking_pool(10), asio::use_future);
    // A bound on the wait, not a timing: the old fixed pool never ran it.
    ASSERT_EQ(behind.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "work behind waiting calls did not run";
    EXPECT_EQ(behind.get(), std::string(10, 'x'));
    release.count_down();
    for (auto& w : waiters) EXPECT_EQ(w.get(), 1);
    const auto figures = blocking_pool_figures();
    EXPECT_LE(figures.threads, figures.limit);
}

TEST(RunBlocking, AnExceptionOfTheWorkComesOutOfTheAwait)
{
    auto failing = []() -> asio::awaitable<int> {
        auto job = []() -> int { throw std::runtime_error("disk gone"); };
        co_return co_await run_blocking(std::move(job));
    };
    auto done = asio::co_spawn(async_executor(), failing(), asio::use_future);
    try {
        (void)done.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk gone");
    }
}

} // namespace
} // namespace corvane::runtime
