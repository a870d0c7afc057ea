// libFuzzer entry: every input is read as the claim check's and the prose
// check's argument, and whatever reads is checked. The checks must answer
// for any record: each claim ends in exactly one of validated and dropped,
// the prose comes back byte for byte, every flag names a sentence that
// exists, and the reply is well-formed JSON. Built and run by run.sh under
// AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/reader.h"
#include "analysis/validation_inputs.h"
#include "validation/claim_check.h"
#include "validation/prose_check.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "checks fuzz: %s\n", what);
    std::abort();
}

void check_claims_input(std::string_view text)
{
    auto input = corvane::analysis::read_record_text<corvane::analysis::ValidateClaimsInput>(text);
    if (!input) return;
    const std::size_t claims = input->claims.size();
    auto result = corvane::validation::check_claims(*input);
    if (result.validated.size() + result.dropped.size() != claims) fail("a claim was lost or doubled");
    auto reply = corvane::validation::validate_claims(std::move(*input));
    if (!nlohmann::json::accept(reply.text())) fail("claims reply is not JSON");
}

void check_prose_input(std::string_view text)
{
    auto input = corvane::analysis::read_record_text<corvane::analysis::ValidateProseInput>(text);
    if (!input) return;
    const std::string prose = input->prose;
    const std::size_t sentences = corvane::validation::split_sentences(prose).size();
    auto result = corvane::validation::check_prose(*input);
    if (result.prose != prose) fail("the prose came back changed");
    for (const auto& flag : result.flags)
        if (flag.sentence_index >= sentences) fail("a flag names a sentence that does not exist");
    auto reply = corvane::validation::validate_prose(std::move(*input));
    if (!nlohmann::json::accept(reply.text())) fail("prose reply is not JSON");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_claims_input(text);
    check_prose_input(text);
    return 0;
}
