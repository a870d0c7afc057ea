#include "validation/claim_reply.h"

#include "analysis/reader.h"

namespace corvane::validation {

void drop_claim(std::vector<DroppedClaim>& dropped, const analysis::Claim& claim, std::string reason)
{
    dropped.push_back({claim.claim, claim.source, claim.type, std::move(reason)});
}

void write_rewrites(commands::JsonWriter& out, const std::vector<ProseRewrite>& rewrites)
{
    out.begin_array();
    for (const ProseRewrite& r : rewrites) {
        out.begin_object();
        out.key("original");
        out.string(r.original);
        out.key("rewritten");
        out.string(r.rewritten);
        out.key("reason");
        out.string(r.reason);
        out.end_object();
    }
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
    for (const DroppedClaim& d : result.dropped) {
        out.begin_object();
        out.key("claim");
        out.string(d.claim);
        out.key("source");
        out.string(d.source);
        out.key("type");
        out.string(d.type);
        out.key("reason");
        out.string(d.reason);
        out.end_object();
    }
    out.end_array();
    out.key("rewritten");
    write_rewrites(out, result.rewritten);
    out.key("annotated");
    out.begin_array();
    for (const ClaimAnnotation& a : result.annotated) {
        out.begin_object();
        out.key("claim");
        out.string(a.claim);
        out.key("claimType");
        out.string(a.claim_type);
        out.key("annotation");
        out.string(a.annotation);
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return std::move(out).finish();
}

} // namespace corvane::validation
