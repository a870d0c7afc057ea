/*
 * Expands the record macro from reader_impl.h for the digest, evidence and claim records, which
 * keeps these expansions together in one translation unit.
 */
#include "analysis/claim_records.h"
#include "analysis/digest_records.h"
#include "analysis/evidence_records.h"

#include "analysis/reader_impl.h"

namespace corvane::analysis {

CORVANE_ANALYSIS_RECORD(SessionDigestEntry);
CORVANE_ANALYSIS_RECORD(BehaviorDefinition);
CORVANE_ANALYSIS_RECORD(SessionDefinition);
CORVANE_ANALYSIS_RECORD(SessionNoteGroup);
CORVANE_ANALYSIS_RECORD(ExtractedFinding);

CORVANE_ANALYSIS_RECORD(SessionEvidence);
CORVANE_ANALYSIS_RECORD(AbcChainInput);
CORVANE_ANALYSIS_RECORD(HypothesisStatement);
CORVANE_ANALYSIS_RECORD(HypothesisMixedAlternative);
CORVANE_ANALYSIS_RECORD(HypothesisEventRow);

CORVANE_ANALYSIS_RECORD(Claim);
CORVANE_ANALYSIS_RECORD(ValidatedClaim);
CORVANE_ANALYSIS_RECORD(LogEntryForValidation);
CORVANE_ANALYSIS_RECORD(NarrativeEntryForValidation);
CORVANE_ANALYSIS_RECORD(AbcEntryForValidation);
CORVANE_ANALYSIS_RECORD(TagCount);
CORVANE_ANALYSIS_RECORD(ConsequenceTag);

// Claims are also written back as JSON. This explicit instantiation emits write_record for Claim
// here, so other translation units can link to it without seeing the template's body.
template void write_record<Claim>(commands::JsonWriter&, const Claim&);

} // namespace corvane::analysis
