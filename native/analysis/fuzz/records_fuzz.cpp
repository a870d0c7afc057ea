// libFuzzer entry: every input is read as each command input record from
// its text and from the JSON library's tree (see tests/reading_agreement.h);
// a disagreement stops the run. Built and run by run.sh under AddressSanitizer
// and UndefinedBehaviorSanitizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "analysis/tests/reading_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto problem = corvane::analysis::testing::reading_disagreement(text)) {
        std::fprintf(stderr, "reading disagreement: %s\n", problem->c_str());
        std::abort();
    }
    return 0;
}
