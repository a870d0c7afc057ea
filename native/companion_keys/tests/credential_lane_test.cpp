// The credential lane: one keychain call at a time, and a deadline on each,
// measured on a clock the test moves. A keychain that never answers fails
// the call at its deadline, holds the lane until it does answer, and calls
// that gave up meanwhile are never started.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "companion_keys/credential_lane.h"
#include "companion_keys/tests/lane_fixtures.h"

namespace corvane::companion_keys {
namespace {

using testing::ManualLaneClock;
using testing::StallingStore;

TEST(CredentialLane, NeverAnsweringKeychainFailsAtTheDeadline)
{
    auto store = std::make_shared<StallingStore>();
    auto clock = std::make_shared<ManualLaneClock>();
    CredentialLane lane(store, clock, std::chrono::milliseconds(30'000));
    testing::ReleaseAtEnd release(*store); // a failed check must not leave the lane stuck

    auto save = std::async(std::launch::async, [&] { return lane.run(vault_tasks::Save{testing::some_record()}); });
    store->wait_until_entered(1);
    clock->wait_for_waiters(1);

    clock->advance(std::chrono::milliseconds(29'999));
    // The caller re-checks its deadline on every move of the clock; one
    // millisecond short it is still waiting.
    clock->wait_for_waiters(1);
    EXPECT_EQ(save.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // A load asked for now waits behind the stuck save; the save's caller
    // gives up at its deadline.
    auto load = std::async(std::launch::async, [&] { return lane.run(vault_tasks::Load{}); });
    clock->wait_for_waiters(2);
    clock->advance(std::chrono::milliseconds(1));
    auto saved = save.get();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), lane_deadline_text(std::chrono::milliseconds(30'000)));
    EXPECT_NE(saved.error().find("Unlock your login keyring"), std::string::npos);

    // The load gives up at its own deadline, 30 s after it was asked for.
    clock->wait_for_waiters(1);
    clock->advance(std::chrono::milliseconds(29'998));
    clock->wait_for_waiters(1);
    EXPECT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock->advance(std::chrono::milliseconds(1));
    auto loaded = load.get();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), saved.error());

    // The keychain answers at last: the load that gave up never runs, and
    // the lane serves the next call at once.
    store->release();
    auto next = lane.run(vault_tasks::Load{});
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(store->calls(), (std::vector<std::string>{"save", "load"}));
    EXPECT_EQ(store->most_at_once(), 1);
}

TEST(CredentialLane, CallsStartedTogetherRunOneAfterTheOther)
{
    auto store = std::make_shared<StallingStore>();
    store->release(); // answers at once, but notes overlaps
    CredentialLane lane(store);
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto result = (t + i) % 3 == 0   ? lane.run(vault_tasks::Save{testing::some_record()})
                              : (t + i) % 3 == 1 ? lane.run(vault_tasks::Load{})
                                                 : lane.run(vault_tasks::Delete{});
                if (!result) ++failures;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store->calls().size(), 300u);
    EXPECT_EQ(store->most_at_once(), 1);
}

TEST(CredentialLane, PassesResultsFailuresAndClosing)
{
    auto store = std::make_shared<StallingStore>();
    store->release();
    CredentialLane lane(store);
    ASSERT_TRUE(lane.run(vault_tasks::Save{testing::some_record()}).has_value());
    auto loaded = lane.run(vault_tasks::Load{});
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ(**loaded, testing::some_record());

    store->fail_with("the keyring refused to store Corvane's key (locked)");
    auto refused = lane.run(vault_tasks::Save{testing::some_record()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the keyring refused to store Corvane's key (locked)");

    store->throw_next();
    auto thrown = lane.run(vault_tasks::Delete{});
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error(), "OS credential-vault task failed: the keyring library broke");

    lane.close();
    auto closed = lane.run(vault_tasks::Load{});
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), kLaneClosedText);
}

} // namespace
} // namespace corvane::companion_keys
