#include "app/async_runtime.h"

#include <algorithm>
#include <thread>

namespace corvane::runtime {
namespace {

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

} // namespace

// The pools are never destroyed: detached tasks may still be running when
// the process exits, and joining them there would hold up the exit.
asio::thread_pool& async_pool()
{
    static auto* pool = new asio::thread_pool(hardware_threads());
    return *pool;
}

asio::thread_pool& blocking_pool()
{
    // Blocking calls mostly wait on disks and the keychain, not the CPU, so
    // this pool is wider than the task pool.
    static auto* pool = new asio::thread_pool(std::max<std::size_t>(8, 2 * hardware_threads()));
    return *pool;
}

} // namespace corvane::runtime
