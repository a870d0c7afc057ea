/*
 * Turns the outcome of the claim check into reply text and gives the checks shared helpers for
 * recording a drop and writing flat objects of strings. The reply is written in one forward pass
 * through a single JSON writer, so every array or object opened must be closed before the next
 * key.
 */
#include "validation/claim_reply.h"

#include "analysis/reader.h"

namespace corvane::validation {

void drop_claim(std::vector<DroppedClaim>& dropped, const analysis::Claim& claim, std::string reason)
{
    // The claim's fields are copied, so the caller's claim stays usable, and the entry keeps its
    // wording even if the claim is changed later.
    dropped.push_back({claim.claim, claim.source, claim.type, std::move(reason)});
}

void write_text_object(commands::JsonWriter& out,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> members)
{
    // Names and texts are only views, so the strings behind them must live until this call
    // returns.
    out.begin_object();
    for (const auto& [name, text] : members) {
        out.key(name);
        out.string(text);
    }
    out.end_object();
}

void write_rewrites(commands::JsonWriter& out, const std::vector<ProseRewrite>& rewrites)
{
    out.begin_array();
    for (const ProseRewrite& r : rewrites)
        write_text_object(out, {{"original", r.original}, {"rewritten", r.rewritten}, {"reason", r.reason}});
    out.end_array();
}

commands::JsonText write_claim_validation(const ClaimValidationResult& result)
{
    commands::JsonWriter out;
    out.begin_object();
    out.key("validated");
    out.begin_array();
    for (const analysis::Claim& claim : result.validated) analysis::write_record(out, claim);
    out.end_array();
    out.key("dropped");
    out.begin_array();
    for (const DroppedClaim& d : result.dropped)
        write_text_object(out, {{"claim", d.claim}, {"source", d.source}, {"type", d.type}, {"reason", d.reason}});
    out.end_array();
    out.key("rewritten");
    write_rewrites(out, result.rewritten);
    out.key("annotated");
    out.begin_array();
    for (const ClaimAnnotation& a : result.annotated)
        write_text_object(out, {{"claim", a.claim}, {"claimType", a.claim_type}, {"annotation", a.annotation}});
    out.end_array();
    out.end_object();
    // Finishing uses up the writer, so this has to come after the outermost object is closed.
    return std::move(out).finish();
}

} // namespace corvane::validation
