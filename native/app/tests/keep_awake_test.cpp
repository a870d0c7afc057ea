// "Keep screen awake": one desktop inhibitor per window while its page asks,
// given back when the page lets go, reloads, closes, or the application exits.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "app/exit_protocol.h"
#include "app/keep_awake.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::app {
namespace {

using commands::Json;

// The desktop's inhibitor as a record of what is held.
struct RecordedAssertions final : platform::PowerAssertions {
    // Counts every request, including a refused one, so creates tells how often the desktop was
    // asked and held tells what it granted.
    std::expected<platform::AssertionId, std::string> create(platform::AssertionKind kind, std::string_view reason) override
    {
        ++creates;
        if (refuse) return std::unexpected(std::string("no session manager"));
        // Ids only count up and are not handed out twice, so a release with an outdated id cannot
        // hit a newer inhibitor by chance.
        const platform::AssertionId id = next++;
        held.emplace(id, std::make_pair(kind, std::string(reason)));
        return id;
    }
    void release(platform::AssertionId id) override
    {
        // erase returns 0 when the id is not held, which catches both a second release and an id
        // that was never given out.
        if (held.erase(id) == 0) ++unknown_releases;
    }
    std::map<platform::AssertionId, std::pair<platform::AssertionKind, std::string>> held;
    platform::AssertionId next = 7;
    int creates = 0;
    int unknown_releases = 0;
    bool refuse = false;
};

// The desktop is declared before the state because the state's initialiser uses it.
struct KeepAwakeTest : ::testing::Test {
    std::shared_ptr<RecordedAssertions> desktop = std::make_shared<RecordedAssertions>();
    KeepAwakeState state{desktop};
};

TEST_F(KeepAwakeTest, AWindowHoldsOneInhibitorForAsLongAsItsPageAsks)
{
    // held is the number of inhibitors across all windows after the step, creates the total
    // requested so far. After the fourth step main and other each hold one, hence 2 and 2; main
    // letting go lowers held to 1 and leaves creates at 2.
    struct Step {
        const char* window;
        bool awake;
        std::size_t held;
        int creates;
    };
    const std::vector<Step> steps = {
        {"main", false, 0, 0}, // letting go of nothing
        {"main", true, 1, 1},
        {"main", true, 1, 1}, // asked again: still one
        {"other", true, 2, 2},
        {"main", false, 1, 2},
        {"main", false, 1, 2},
        {"other", false, 0, 2},
        {"main", true, 1, 3}, // a new recording takes a new one
    };
    for (const auto& step : steps) {
        // Letting go without holding anything also counts as success, as the first and sixth steps
        // show.
        ASSERT_TRUE(set_keep_screen_awake(state, step.window, step.awake));
        EXPECT_EQ(desktop->held.size(), step.held) << step.window << " " << step.awake;
        EXPECT_EQ(desktop->creates, step.creates) << step.window << " " << step.awake;
    }
    EXPECT_EQ(desktop->unknown_releases, 0);
    // The last step leaves main's inhibitor as the only entry, so begin() refers to that one.
    const auto& [kind, reason] = desktop->held.begin()->second;
    EXPECT_EQ(kind, platform::AssertionKind::KeepDisplayAwake);
    EXPECT_EQ(reason, "Recording an observation");
}

// Inhibitors are kept per window name, so releasing main leaves the one held for other in place.
TEST_F(KeepAwakeTest, AReloadOrClosedWindowGivesBackOnlyItsOwn)
{
    ASSERT_TRUE(set_keep_screen_awake(state, "main", true));
    ASSERT_TRUE(set_keep_screen_awake(state, "other", true));
    release_keep_awake(state, "main");
    EXPECT_EQ(desktop->held.size(), 1u);
    EXPECT_FALSE(state.held.contains("main"));
    // The first release removed main's entry, so this call finds none and passes no id to the
    // desktop a second time.
    release_keep_awake(state, "main"); // the window closes after its reload
    EXPECT_EQ(desktop->unknown_releases, 0);
    // The reloaded page asks again for a new recording.
    ASSERT_TRUE(set_keep_screen_awake(state, "main", true));
    EXPECT_EQ(desktop->held.size(), 2u);
}

TEST_F(KeepAwakeTest, ARefusalIsReportedAndHoldsNothing)
{
    desktop->refuse = true;
    auto refused = set_keep_screen_awake(state, "main", true);
    ASSERT_FALSE(refused);
    // The desktop's own error text appears in parentheses inside the message for the user.
    EXPECT_EQ(refused.error(), "Corvane couldn't keep the screen awake (no session manager). Change the computer's "
                               "power settings so that the screen stays on while you record.");
    EXPECT_TRUE(state.held.empty());
    // Letting go after a refusal releases nothing; a later ask tries again.
    ASSERT_TRUE(set_keep_screen_awake(state, "main", false));
    EXPECT_EQ(desktop->unknown_releases, 0);
    desktop->refuse = false;
    // A refusal is not remembered: with no entry stored for the window, the next request goes to
    // the desktop again.
    ASSERT_TRUE(set_keep_screen_awake(state, "main", true));
    EXPECT_EQ(desktop->held.size(), 1u);
}

TEST_F(KeepAwakeTest, TheCommandActsForTheCallingWindowAndTheExitGivesEverythingBack)
{
    StateRegistry states;
    // Uses the fixture's desktop but a state of its own, because the command finds the state
    // through the registry and not through the fixture.
    auto shared = std::make_shared<KeepAwakeState>(desktop);
    states.manage(shared);
    NullEventSink events;
    AppContext context;
    // Each call gets a new recorder, so only() returns the reply to that call alone. The window
    // travels beside the arguments: the page sends just awake and cannot name another window.
    auto call = [&](Json args, const char* window) {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states, events, context},
                                               recorder.call("set_keep_screen_awake", std::move(args), {}, window)));
        return recorder.only();
    };
    EXPECT_TRUE(call(Json{{"awake", true}}, "main").ok);
    EXPECT_TRUE(call(Json{{"awake", true}}, "recovery").ok);
    EXPECT_EQ(shared->held.size(), 2u);
    EXPECT_TRUE(call(Json{{"awake", false}}, "recovery").ok);
    EXPECT_TRUE(shared->held.contains("main"));
    EXPECT_FALSE(shared->held.contains("recovery"));

    auto missing = call(Json::object(), "main");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `awake` for command `set_keep_screen_awake`: command "
                             "set_keep_screen_awake missing required key awake");

    ExitProtocol exits;
    // The registry holds nothing but the keep-awake state, so the clean-up also has to cope with
    // absent databases, bridge and engine.
    exit_cleanup(states, exits);
    EXPECT_TRUE(desktop->held.empty());
    // Both sides must be empty: the desktop has everything back, and the state no longer remembers
    // ids that it could release again.
    EXPECT_TRUE(shared->held.empty());
}

} // namespace
} // namespace corvane::app
