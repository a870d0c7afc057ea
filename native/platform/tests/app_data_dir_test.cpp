// The data folder follows XDG_DATA_HOME, then HOME, as the base-directory
// rules say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/app_data_dir.h"

namespace corvane::platform {
namespace {

// Sets or clears one environment variable for the scope of a test.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name)
    {
        // Copied into a string before the change, because setenv or unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was absent before is removed again, not left set to an empty string.
    ~EnvOverride()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive this object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct DataDirCase {
    const char* name;
    // nullopt unsets the variable while "" sets it to nothing; both must lead to the folder under
    // HOME.
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    const char* expected;
};

TEST(AppDataDir, FollowsXdgDataHomeThenHome)
{
    const DataDirCase cases[] = {
        {"xdg_set", "/tmp/corvane-test/xdg", "/tmp/corvane-test/home", "/tmp/corvane-test/xdg/com.corvane.app"},
        {"xdg_unset", std::nullopt, "/tmp/corvane-test/home", "/tmp/corvane-test/home/.local/share/com.corvane.app"},
        {"xdg_empty", "", "/tmp/corvane-test/home", "/tmp/corvane-test/home/.local/share/com.corvane.app"},
        {"xdg_relative", "relative/xdg", "/tmp/corvane-test/home",
         "/tmp/corvane-test/home/.local/share/com.corvane.app"},
    };
    for (const auto& c : cases) {
        // Both overrides end with each pass of the loop, so no case sees the environment of the
        // one before.
        EnvOverride xdg("XDG_DATA_HOME", c.xdg_data_home);
        EnvOverride home("HOME", c.home);
        auto dir = app_data_dir();
        ASSERT_TRUE(dir) << c.name << ": " << dir.error();
        EXPECT_EQ(dir->string(), c.expected) << c.name;
    }
}

TEST(AppDataDir, WithoutHomeFallsBackToThePasswordEntry)
{
    EnvOverride xdg("XDG_DATA_HOME", std::nullopt);
    EnvOverride home("HOME", std::nullopt);
    auto dir = app_data_dir("com.corvane.test");
    // Every account has an absolute home folder in its password entry here.
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute());
    // Only the ending is compared, since the home folder depends on the account that runs the
    // test.
    EXPECT_TRUE(dir->string().ends_with("/.local/share/com.corvane.test"));
}

} // namespace
} // namespace corvane::platform
