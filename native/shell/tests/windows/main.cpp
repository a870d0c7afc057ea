// The shell's window tests: a fresh home for the whole program (the web
// view's storage goes there), then GoogleTest.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const char* base = std::getenv("CORVANE_TEST_TMP");
    std::filesystem::path parent = base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(parent);
    std::string home = (parent / "shell-windows-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) return 2;
    for (auto [name, sub] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_STATE_HOME", "state"},
                             std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
        ::setenv(name, (std::filesystem::path(home) / sub).c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
