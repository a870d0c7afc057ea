// The development switch that makes the desktop the secondary observer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ble_bridge/observer_role.h"

namespace corvane::ble_bridge {
namespace {

// Each row is one call: the variable's value, the kind of build, the manifest going in and the
// text that must come out. Where the override applies, `sent` has the role member moved to the
// front and the other members in their old order.
struct ForceCase {
    const char* variable; // nullptr: unset
    bool development_build;
    const char* manifest;
    const char* sent;
};

TEST(ObserverRoleOverride, OnlyExactlyOneInADevelopmentBuildMakesTheDesktopSecondary)
{
    const char* primary = R"({"v":1,"observer_role":"primary","label":"x"})";
    // The label's own text contains the role member, quotes and all, ahead of the real one, so a
    // plain search for that text would stop inside the label.
    const char* tricky = R"({"v":1,"label":"\"observer_role\":\"primary\",","observer_role":"primary"})";
    const ForceCase cases[] = {
        {"1", true, primary, R"({"observer_role":"secondary","v":1,"label":"x"})"},
        {"1", true, R"({"v":1})", R"({"observer_role":"secondary","v":1})"},
        // A label that spells the member is text, not the member.
        {"1", true, tricky, R"({"observer_role":"secondary","v":1,"label":"\"observer_role\":\"primary\","})"},
        {"1", true, "not json", "not json"},
        {"true", true, primary, primary},
        {nullptr, true, primary, primary},
        {"1", false, primary, primary},
    };
    for (const ForceCase& c : cases) {
        // The environment outlives a row, so each one sets or clears the variable itself; the
        // final 1 lets setenv replace the value of the row before.
        if (c.variable) ::setenv("CORVANE_DEV_FORCE_SECONDARY", c.variable, 1);
        else ::unsetenv("CORVANE_DEV_FORCE_SECONDARY");
        EXPECT_EQ(apply_observer_role_override(c.manifest, c.development_build), c.sent)
            << (c.variable ? c.variable : "(unset)") << " " << c.development_build << " " << c.manifest;
    }
    ::unsetenv("CORVANE_DEV_FORCE_SECONDARY");
}

} // namespace
} // namespace corvane::ble_bridge
