/*
 * Saves the three variables before overwriting them and replays the saved list at the end, so a
 * test may change or unset them freely in between. The environment belongs to the whole process:
 * objects may be nested but not overlap, and no other thread should read the variables while they
 * change.
 */
#pragma once
// A fresh temporary home for one test: HOME, XDG_DATA_HOME and
// XDG_STATE_HOME point into it for the test's duration, and it is removed
// afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvane::testing {

class FreshHome {
public:
    FreshHome()
    {
        const char* base = std::getenv("CORVANE_TEST_TMP");
        // An empty variable counts as unset.
        std::filesystem::path parent = base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / "home-XXXXXX").string();
        // mkdtemp overwrites the six X in place, so root_ is taken from the pattern afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed in " << parent;
        root_ = pattern;
        save("HOME");
        save("XDG_DATA_HOME");
        save("XDG_STATE_HOME");
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / ".local" / "share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / ".local" / "state").c_str(), 1);
    }
    ~FreshHome()
    {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        // The error_code form does not throw on a file system error, which in a destructor would
        // end the process.
        std::filesystem::remove_all(root_, ec);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Only names the path; the folder is not created here.
    std::filesystem::path state_home() const { return root_ / ".local" / "state"; }

private:
    void save(const char* name)
    {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace corvane::testing
