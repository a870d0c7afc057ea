#pragma once
// The claim check: every claim the model extracted is kept, dropped with a
// reason, reworded, or kept with a remark, by comparing it with the record.
// A narrative session's claims (the input carries narrative entries, even
// none) are checked against the entries they cite; any other session's
// against its statistics, log entries, ABC entries and function analysis.
#include <optional>
#include <string>
#include <string_view>

#include "analysis/validation_inputs.h"
#include "commands/json_writer.h"
#include "validation/claim_reply.h"

namespace corvane::validation {

ClaimValidationResult check_claims(analysis::ValidateClaimsInput input);

// The log-entry path; hands a narrative input to validate_narrative_claims.
ClaimValidationResult check_claims_against_log(analysis::ValidateClaimsInput input);
// The narrative-entry path.
ClaimValidationResult validate_narrative_claims(analysis::ValidateClaimsInput input);

// Closeness-in-time wording made "later in the session" when every such
// phrase ends its clause; else none.
std::optional<std::string> rewrite_clock_proximity(std::string_view text);

// A statistic's value as a number: a JSON number, or a string that reads as
// a decimal number.
std::optional<double> stat_value_as_number(const analysis::Json& value);

// The command: the check's reply as JSON text.
commands::JsonText validate_claims(analysis::ValidateClaimsInput input);

} // namespace corvane::validation
