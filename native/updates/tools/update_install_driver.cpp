// Installs one update archive, as the exit sequence does, and says each step
// on standard output ("unpacked 3", "staged 0", "swapped 0"). Given a step
// and a count, it stops there ("paused") and waits to be killed.
//
//   corvane_update_install_driver BUNDLE ARCHIVE VERSION IDENTIFIER [STEP COUNT]
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updates/update_install.h"

namespace {

const char* step_name(corvane::updates::InstallStep step)
{
    using corvane::updates::InstallStep;
    switch (step) {
    case InstallStep::Unpacked: return "unpacked";
    case InstallStep::Staged: return "staged";
    case InstallStep::Swapped: return "swapped";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: %s BUNDLE ARCHIVE VERSION IDENTIFIER [STEP COUNT]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> artifact{std::istreambuf_iterator<char>(in), {}};
    const std::string pause_step = argc == 7 ? argv[5] : "";
    const std::size_t pause_count = argc == 7 ? std::stoul(argv[6]) : 0;

    corvane::updates::InstallTarget target{argv[1], argv[4], [&](corvane::updates::InstallStep step, std::size_t count) {
                                               std::printf("%s %zu\n", step_name(step), count);
                                               if (step_name(step) == pause_step && count == pause_count) {
                                                   std::printf("paused\n");
                                                   std::fflush(stdout);
                                                   for (;;) ::pause();
                                               }
                                               std::fflush(stdout);
                                           }};
    auto installed = corvane::updates::install_update(artifact, argv[3], target);
    if (!installed) {
        std::printf("failed: %s\n", installed.error().c_str());
        return 1;
    }
    std::printf("installed\n");
    return 0;
}
