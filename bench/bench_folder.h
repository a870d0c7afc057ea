#pragma once
// One temporary folder for the whole benchmark run, also used as HOME and
// the XDG data and state folders, removed when the run ends.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace corvane::bench {

inline const std::filesystem::path& bench_folder()
{
    // Never destroyed: the clean-up at exit runs after function statics are
    // gone, and must still know the folder.
    static const std::filesystem::path* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        auto* made = new std::filesystem::path(::mkdtemp(pattern.data()));
        ::setenv("HOME", made->c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*made / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (*made / "state").c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(bench_folder()); });
        return made;
    }();
    return *folder;
}

} // namespace corvane::bench
