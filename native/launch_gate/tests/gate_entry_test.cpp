// The handed-to side of the ticket protocol, in this process: a ticket that
// gets committed, one whose handing copy died, and one that was cancelled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "app/tests/fresh_home.h"
#include "launch_gate/gate_process.h"
#include "launch_gate/launch_gate.h"
#include "launch_gate/relocation_commands.h"
#include "launch_gate/tests/gate_support.h"
#include "platform/atomic_file.h"

namespace corvane::launch_gate {
namespace {

namespace fs = std::filesystem;

// Runs the real gate on a made-up bundle and data folder under a fresh home, with this process in
// the role of the copy that was opened. Gate lines, the launch note and the launch locks belong to
// the process, not to the fixture, so they have to be reset around each test.
class LaunchGateEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drains what an earlier test may have left; the tests compare the collected lines
        // exactly.
        take_gate_lines();
        take_launch_note();
        testing::make_bundle(bundle(), "1.0.4");
        fs::create_directories(data());
    }
    void TearDown() override { hold_launch_locks(-1, -1); }

    fs::path bundle() const { return home_.root() / "Applications" / "Corvane"; }
    fs::path data() const { return home_.root() / "data"; }
    GateSetup setup() const
    {
        GateSetup s;
        s.executable = bundle() / "bin" / "corvane";
        s.bundle = bundle();
        // The bundle lies inside this personal folder, so decide gives Continue whether or not the
        // folder is writable, and no offer comes up.
        s.personal = home_.root() / "Applications";
        s.data_dir = data();
        s.identifier = testing::kIdentifier;
        s.version = "1.0.4";
        s.poll_interval = std::chrono::milliseconds(5);
        // Opening always fails, so no test can start a real process.
        s.open_copy = [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected(std::string("not here")); };
        return s;
    }
    Ticket ticket(TicketState state) const
    {
        // The target is the bundle from setup(), which makes the ticket one for this copy; a test
        // that needs another addressee changes the field.
        return Ticket{"00112233445566778899aabbccddeeff", 1, bundle().string(), Note{Note::Kind::Copied, {}}, "1.0.4", state, 1};
    }

    corvane::testing::FreshHome home_;
};

TEST_F(LaunchGateEntry, CommittedHandOffLeavesTheNoteForThePage)
{
    // The ticket has to be on disk before the gate runs, since the gate looks for it at its start.
    ASSERT_TRUE(write_ticket(data(), ticket(TicketState::Pending)));
    // The handing copy: holds the gate lock until it has committed.
    auto gate = take_launch_locks(data(), -1, false);
    ASSERT_EQ(gate.kind, LockOutcomeKind::Both);
    // The thread needs the instance descriptor for itself, so that it can let go of the two locks
    // one after the other.
    const int instance = take_instance_lock();
    std::thread handing([&] {
        // Waits for the gate on the main thread to write the token as its acknowledgement;
        // committing earlier would skip the step under test.
        while (read_text_file(data() / kAckName).value_or("") != ticket(TicketState::Pending).token)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(write_ticket(data(), ticket(TicketState::Committed)));
        // The handing copy ends: its gate lock goes first, as at its exit.
        release_gate_lock();
        ::close(instance);
    });
    // The main thread plays the opened copy, and the gate returns here only after the other thread
    // has committed and released the locks.
    run_launch_gate(setup());
    handing.join();
    // A completed hand-off uses up both files, so a later launch does not find them.
    EXPECT_FALSE(fs::exists(data() / kTicketName));
    EXPECT_FALSE(fs::exists(data() / kAckName));
    auto lines = take_gate_lines();
    EXPECT_EQ(lines, std::vector<std::string>{"handoff child: proceeding with Copied; locks Both"});
    EXPECT_EQ(take_relocation_note(data()), nlohmann::json::parse(R"({"kind":"copied"})"));
}

// Nobody holds the gate lock although the ticket is pending, so its sender is gone. The gate
// removes the ticket, leaves no note and decides as in an ordinary launch.
TEST_F(LaunchGateEntry, HandingCopyThatDiedLeavesANormalStartHoldingTheGate)
{
    ASSERT_TRUE(write_ticket(data(), ticket(TicketState::Pending)));
    run_launch_gate(setup());
    EXPECT_FALSE(fs::exists(data() / kTicketName));
    EXPECT_FALSE(fs::exists(data() / kAckName));
    auto lines = take_gate_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("decision: Continue")) << lines[0];
    EXPECT_FALSE(take_launch_note());
    // A descriptor of zero or more shows that the gate kept the instance lock for the rest of the
    // start.
    EXPECT_GE(take_instance_lock(), 0) << "both locks held";
}

// Covers a cancelled ticket, a committed one and a pending one with another target. Each launch
// must proceed without acknowledging or changing the ticket.
TEST_F(LaunchGateEntry, TicketsNotPendingOrForAnotherCopyAreLeftAlone)
{
    for (auto [state, target] : {std::pair{TicketState::Cancelled, bundle()}, std::pair{TicketState::Committed, bundle()},
                                 std::pair{TicketState::Pending, home_.root() / "elsewhere"}}) {
        Ticket t = ticket(state);
        t.target = target.string();
        ASSERT_TRUE(write_ticket(data(), t));
        run_launch_gate(setup());
        EXPECT_EQ(read_ticket(data()), t) << "the ticket stays";
        EXPECT_FALSE(fs::exists(data() / kAckName));
        EXPECT_FALSE(take_launch_note());
        take_gate_lines();
        // Lets go of the locks so that the next round of the loop can take them afresh in the same
        // process.
        hold_launch_locks(-1, -1);
    }
}

TEST_F(LaunchGateEntry, NoGateWithoutBundleOrHome)
{
    GateSetup bare = setup();
    bare.bundle.reset();
    run_launch_gate(bare);
    GateSetup homeless = setup();
    homeless.personal.reset();
    run_launch_gate(homeless);
    EXPECT_TRUE(take_gate_lines().empty());
    // The missing lock file shows that the gate returned before it tried to take a lock.
    EXPECT_FALSE(fs::exists(data() / kGateLockName));
}

TEST(LaunchGateInstanceLock, StatusSaysWhetherTheLockIsHeld)
{
    EXPECT_EQ(instance_lock_status(-1), nlohmann::json::parse(R"({"enforced":false})"));
    // Only the sign of the number matters, so the test needs no open descriptor.
    EXPECT_EQ(instance_lock_status(7), nlohmann::json::parse(R"({"enforced":true})"));
}

} // namespace
} // namespace corvane::launch_gate
