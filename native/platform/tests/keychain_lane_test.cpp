// The shared keychain lane lets one keychain call run at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/keychain.h"
#include "platform/tests/keychain_double.h"

namespace corvane::platform {
namespace {

// A keychain that notes how many of its calls overlap.
struct OverlapProbe final : KeychainOps {
    // Calls now within touch; most keeps the highest number seen at once.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::expected<void, std::string> touch()
    {
        int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen. With now 2 and seen 1, a thread that stores 3 first
        // makes seen 3, and the loop ends without lowering most.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yields while still counted as inside, which gives other threads a chance to overlap if
        // nothing holds them back.
        std::this_thread::yield();
        --inside;
        return {};
    }
    std::expected<void, std::string> set_password(std::string_view) override { return touch(); }
    std::expected<std::optional<db::SecretText>, std::string> get_password() override
    {
        touch();
        return std::optional<db::SecretText>{};
    }
    std::expected<void, std::string> delete_password() override { return touch(); }
};

TEST(KeychainLane, CallsFromManyThreadsNeverOverlap)
{
    auto probe = std::make_unique<OverlapProbe>();
    // Taken before the move, which hands over the pointer but leaves the probe where it is.
    OverlapProbe& seen = *probe;
    auto keychain = through_keychain_lane(std::move(probe));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                (void)keychain->set_password("x");
                (void)keychain->get_password();
                (void)keychain->delete_password();
            }
        });
    for (auto& thread : threads) thread.join();
    // Exactly 1 also shows that calls reached the probe; with none, most would still be 0.
    EXPECT_EQ(seen.most.load(), 1);
}

TEST(KeychainLane, PassesResultsAndFailuresThrough)
{
    // Lives outside the double, which holds a reference to it, so the test can switch on a failure
    // after the double has been moved away.
    testing::MemoryKeychainStore store;
    auto keychain = through_keychain_lane(std::make_unique<testing::MemoryKeychain>(store, "database-key"));
    ASSERT_TRUE(keychain->set_password("secret").has_value());
    EXPECT_EQ(keychain->get_password().value()->view(), "secret");
    store.get_error = "the keyring is locked";
    EXPECT_EQ(keychain->get_password().error(), "the keyring is locked");
}

} // namespace
} // namespace corvane::platform
