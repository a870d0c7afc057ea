/*
 * Binds four validation functions to the names callers use, so that the named arguments of a call
 * become typed values and the function's return value becomes the command's result.
 */
#include "validation/validation_commands.h"

#include "analysis/reader.h"
#include "validation/claim_check.h"
#include "validation/evidence.h"
#include "validation/prose_check.h"

namespace corvane::validation {

void register_validation_commands(commands::CommandTable& table)
{
    using commands::arg;
    using commands::Mode;
    using commands::opt_arg;
    // The two validators take their input by value and move it on, so nothing is duplicated here;
    // the two analyses below only read theirs through a reference.
    table.bind("validate_claims", Mode::Thread, arg<analysis::ValidateClaimsInput>("input"),
               [](analysis::ValidateClaimsInput input) { return validate_claims(std::move(input)); });
    table.bind("validate_prose", Mode::Thread, arg<analysis::ValidateProseInput>("input"),
               [](analysis::ValidateProseInput input) { return validate_prose(std::move(input)); });
    table.bind("analyze_cross_session_evidence", Mode::Thread, arg<analysis::EvidenceAnalysisInput>("input"),
               [](const analysis::EvidenceAnalysisInput& input) { return analyze_cross_session_evidence(input); });
    // tagSet may be left out of a call and then arrives as an empty optional.
    table.bind("infer_function_cmd", Mode::Thread, arg<analysis::ChainAnalysis>("chainAnalysis"),
               opt_arg<analysis::TagSet>("tagSet"),
               [](const analysis::ChainAnalysis& chain, const std::optional<analysis::TagSet>& tag_set) {
                   return infer_function_cmd(chain, tag_set);
               });
}

} // namespace corvane::validation
