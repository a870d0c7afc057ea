// Choosing and locking a connection: the unavailability text, the recheck
// after waiting, and poisoning after a fault inside a holder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "db/command_error.h"
#include "db/db_state.h"
#include "db/open_connection.h"
#include "db_test_support.h"

namespace corvane::db {
namespace {

using namespace std::chrono_literals;

// Every test gets a new DbState over two databases created in its own folder, so unavailability
// text or a poisoned lock left by one test cannot reach the next. The tests take a connection
// either in one call, lock_selected_database, or in two, select_database and then lock_database,
// when something has to happen between choosing and locking.
class DbStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_ = std::make_unique<DbState>(dir_ / "corvane.db", testing::open_test_database(dir_ / "corvane.db", 1),
                                           testing::open_test_database(dir_ / "corvane_demo.db", 1), -1);
    }
    // Declared before state_ because members are destroyed in reverse order: the state goes first,
    // and only then is the folder with its files removed.
    testing::TempFolder dir_;
    std::unique_ptr<DbState> state_;
};

TEST_F(DbStateTest, AbsentOrFalseIsDemoSelectsLive)
{
    for (std::optional<bool> is_demo : {std::optional<bool>{}, std::optional<bool>{false}}) {
        auto held = lock_selected_database(*state_, is_demo);
        ASSERT_TRUE(held.has_value());
        // Comparing addresses shows that this is the state's own live connection, not a second one
        // to the same file. The lock ends with each pass, so the next one can take it again.
        EXPECT_EQ(&held->connection(), &state_->live().connection);
    }
    auto demo = lock_selected_database(*state_, true);
    ASSERT_TRUE(demo.has_value());
    EXPECT_EQ(&demo->connection(), &state_->demo().connection);
}

// The connections that answer the page keep a page cache large enough for a
// caseload's tables; a connection opened for start-up work keeps the default.
TEST_F(DbStateTest, HeldConnectionsKeepALargePageCache)
{
    for (bool is_demo : {false, true}) {
        auto held = lock_selected_database(*state_, is_demo);
        ASSERT_TRUE(held.has_value());
        // A negative cache_size counts KiB, so -32768 is 32 MiB and the -2000 below is SQLite's
        // own default. Both connections come from the same test helper, so the larger cache is set
        // after opening.
        EXPECT_EQ(query_int64(held->connection(), "PRAGMA cache_size"), -32768) << is_demo;
    }
    auto other = testing::open_test_database(dir_ / "other.db", 1);
    EXPECT_EQ(query_int64(other, "PRAGMA cache_size"), -2000);
}

TEST_F(DbStateTest, UnavailableLiveRefusedDemoStillWorks)
{
    set_database_unavailable(*state_, "A restore is being installed.");
    auto live = lock_selected_database(*state_, false);
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error().kind, DbAccessError::Kind::Unavailable);
    EXPECT_EQ(live.error().text, "A restore is being installed.");
    auto reply = db_error_from_access(live.error());
    EXPECT_EQ(reply.code, CommandErrorCode::Unavailable);
    // The text blocks the live database only; the temporary result releases the demo lock at the
    // end of the statement.
    EXPECT_TRUE(lock_selected_database(*state_, true).has_value());

    clear_database_unavailable(*state_);
    EXPECT_TRUE(lock_selected_database(*state_, false).has_value());
}

TEST_F(DbStateTest, WaiterFailsWhenTextIsSetWhileItWaitsAndLeavesTheLockFree)
{
    auto selection = select_database(*state_, false);
    ASSERT_TRUE(selection.has_value());
    std::promise<void> waiting;
    // Declared outside the block on purpose. The destructor of a std::async future waits for its
    // task, so inside the block, after the holder, an early exit would wait for a thread that is
    // itself waiting for the holder's lock.
    std::future<std::expected<HeldConnection, DbAccessError>> waiter;
    {
        auto holder = lock_database(*selection);
        ASSERT_TRUE(holder.has_value());
        waiter = std::async(std::launch::async, [&] {
            // The waiter chooses while no text is set, and signals only afterwards, so its refusal
            // has to come from the check in lock_database.
            auto again = select_database(*state_, false);
            waiting.set_value();
            return lock_database(*again);
        });
        waiting.get_future().wait();
        // The pause only makes blocking likely. A slower waiter is refused as well, because the
        // text is set before the holder lets go.
        std::this_thread::sleep_for(50ms); // let the waiter block on the connection lock
        set_database_unavailable(*state_, "The restored database could not be opened.");
    }
    auto result = waiter.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "The restored database could not be opened.");
    EXPECT_TRUE(state_->live().mutex.try_lock()) << "the connection lock stayed held";
    // try_lock was called on the bare mutex, so no holder object will release it.
    state_->live().mutex.unlock();
}

TEST_F(DbStateTest, FaultInsideHolderPoisonsOnlyThatDatabase)
{
    try {
        auto held = lock_selected_database(*state_, false);
        ASSERT_TRUE(held.has_value());
        // The exception unwinds through held, whose release during unwinding is what marks the
        // lock as poisoned.
        throw std::runtime_error("fault inside a command");
    } catch (const std::runtime_error&) {
    }
    // The second attempt shows that a refused lock does not clear the poison.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto live = lock_selected_database(*state_, false);
        ASSERT_FALSE(live.has_value());
        auto reply = db_error_from_access(live.error());
        EXPECT_EQ(reply.code, CommandErrorCode::LockPoisoned);
        EXPECT_EQ(reply.message, "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(lock_selected_database(*state_, true).has_value());
}

TEST_F(DbStateTest, NormalReleaseDoesNotPoison)
{
    {
        auto held = lock_selected_database(*state_, false);
        ASSERT_TRUE(held.has_value());
    }
    EXPECT_FALSE(state_->live().mutex.poisoned());
    EXPECT_TRUE(lock_selected_database(*state_, false).has_value());
}

} // namespace
} // namespace corvane::db
