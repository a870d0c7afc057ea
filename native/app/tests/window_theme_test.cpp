// The window's chrome follows the page's theme: each preference the page
// reports asks the desktop for its look, "system" gives the choice back.
#include <gtest/gtest.h>

#include <vector>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "app/window_theme.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::app {
namespace {

using commands::Json;

// The desktop's side as a record of every request.
struct RecordedAppearance final : platform::WindowAppearance {
    void prefer_dark(std::optional<bool> dark) override { asked.push_back(dark); }
    std::vector<std::optional<bool>> asked;
};

struct WindowThemeTest : ::testing::Test {
    // The test and WindowThemeState share this one object, so requests made through the command
    // show up in `asked`.
    std::shared_ptr<RecordedAppearance> desktop = std::make_shared<RecordedAppearance>();
    StateRegistry states;
    NullEventSink events;
    AppContext context;

    void SetUp() override { states.manage(std::make_shared<WindowThemeState>(desktop)); }

    // Sends the arguments through the real dispatcher, so the reading of `theme` and the form of
    // the reply are tested along with the command's body.
    commands::CallOutcome call(Json args)
    {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states, events, context}, recorder.call("set_window_theme", std::move(args))));
        return recorder.only();
    }
};

TEST_F(WindowThemeTest, EachPreferenceAsksTheDesktopForItsLook)
{
    struct Case {
        const char* theme;
        std::optional<bool> dark;
    };
    // Dark, back to light, then the desktop's own choice, then dark again.
    const std::vector<Case> cases = {{"dark", true}, {"light", false}, {"system", std::nullopt}, {"dark", true}};
    // Grows by one entry per step and is compared with the whole record, so a missing, doubled or
    // reordered request fails at the step where it happens.
    std::vector<std::optional<bool>> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        auto reply = call(Json{{"theme", c.theme}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value, Json(nullptr));
        expected.push_back(c.dark);
        EXPECT_EQ(desktop->asked, expected);
    }
}

// The name must match exactly: a capital letter, an empty string or a trailing space makes it
// unknown, and the error repeats the text as it was sent.
TEST_F(WindowThemeTest, AnythingElseIsRefusedAndChangesNothing)
{
    for (const char* theme : {"Dark", "", "auto", "dark "}) {
        SCOPED_TRACE(theme);
        auto reply = call(Json{{"theme", theme}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json(std::string("unknown theme: ") + theme));
    }
    // A missing key is reported as invalid arguments, with the command's name, not as an unknown
    // theme. A value of the wrong type fails too.
    auto missing = call(Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `theme` for command `set_window_theme`: command set_window_theme missing "
                             "required key theme");
    auto wrong = call(Json{{"theme", true}});
    EXPECT_FALSE(wrong.ok);
    // Checked once at the end, this covers each refused call above.
    EXPECT_TRUE(desktop->asked.empty());
}

} // namespace
} // namespace corvane::app
