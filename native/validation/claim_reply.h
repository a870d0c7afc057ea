#pragma once
// What the claim check answers: the accepted claims, the dropped ones with
// their reasons, every rewording, and the remarks for the practitioner.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/claim_records.h"
#include "commands/json_writer.h"

namespace corvane::validation {

struct DroppedClaim {
    std::string claim;
    std::string source;
    std::string type;
    std::string reason;
};

struct ProseRewrite {
    std::string original;
    std::string rewritten;
    std::string reason;
};

struct ClaimAnnotation {
    std::string claim;
    std::string claim_type;
    std::string annotation;
};

struct ClaimValidationResult {
    std::vector<analysis::Claim> validated;
    std::vector<DroppedClaim> dropped;
    std::vector<ProseRewrite> rewritten;
    std::vector<ClaimAnnotation> annotated;
};

// Appends the claim as it stands now, with the reason.
void drop_claim(std::vector<DroppedClaim>& dropped, const analysis::Claim& claim, std::string reason);

// {validated, dropped, rewritten, annotated}, in that order.
commands::JsonText write_claim_validation(const ClaimValidationResult& result);
// An object of text members, in the order given.
void write_text_object(commands::JsonWriter& out,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> members);
// A list of rewordings {original, rewritten, reason}.
void write_rewrites(commands::JsonWriter& out, const std::vector<ProseRewrite>& rewrites);

// Said of a claim whose check could not finish within its limits: it is not
// passed unchecked.
inline constexpr std::string_view kClaimNotCheckable =
    "Claim could not be checked against the observation record within the check's limits";

} // namespace corvane::validation
