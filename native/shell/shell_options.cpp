/*
 * Scans the command line for the automation flag and ignores every other argument, program name
 * included.
 */
#include "shell/shell_options.h"

#include <string_view>

namespace corvane::shell {

ShellOptions parse_shell_options(int argc, char** argv)
{
    ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    return options;
}

} // namespace corvane::shell
