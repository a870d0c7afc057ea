// What a shell command prints on its standard output, for the tests that run
// the project's scripts.
#pragma once

#include <cstdio>
#include <string>

namespace corvane::platform::testing {

inline std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

} // namespace corvane::platform::testing
