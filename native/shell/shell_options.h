#pragma once
// What the command line may change about the shell. A normal start takes no
// options; the automation flag is passed only by the WebDriver service when a
// test launches the executable.
#include <string>
#include <vector>

namespace corvane::shell {

struct ShellOptions {
    // Lets a WebDriver session drive the main window. Never on by default.
    bool automation = false;
};

ShellOptions parse_shell_options(int argc, char** argv);

} // namespace corvane::shell
