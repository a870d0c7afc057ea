// The project's desktop session script (scripts/with-desktop-session.sh) starts
// Xvfb when there is no display. Xvfb has no GPU, and WebKit drawing through
// Mesa's software OpenGL cannot scroll a long list at the screen's rate, so
// there the script asks WebKit for its CPU rasteriser; on a real display WebKit
// keeps its own choice, and a choice made by whoever starts the script stands.
#include <gtest/gtest.h>

#include <string>

#include "platform/tests/command_output.h"

namespace corvane::platform::testing {
namespace {

struct Display {
    const char* name;
    const char* environment; // set for the script, after the display and the choice are cleared
    const char* expected;    // WEBKIT_SKIA_ENABLE_CPU_RENDERING as the command sees it
};

class DesktopSessionScript : public ::testing::TestWithParam<Display> {};

TEST_P(DesktopSessionScript, ChoosesWebKitsRasteriserForTheDisplayItRunsOn)
{
    // A session bus is given so that the script starts no bus or keyring of its own.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u WEBKIT_SKIA_ENABLE_CPU_RENDERING ") +
                                "CORVANE_IN_SESSION=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " +
                                GetParam().environment + " '" CORVANE_SOURCE_DIR "/scripts/with-desktop-session.sh' " +
                                "sh -c 'printf \"[%s]\" \"${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}\"' 2>&1";
    EXPECT_EQ(command_output(command), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Displays, DesktopSessionScript,
                         ::testing::Values(Display{"xvfb_started_here", "", "[1]"},
                                           Display{"xvfb_with_a_choice_made", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0", "[0]"},
                                           Display{"a_display_of_its_own", "DISPLAY=:99", "[unset]"},
                                           Display{"a_wayland_display", "WAYLAND_DISPLAY=wayland-9", "[unset]"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::platform::testing
