/*
 * Expands the record macro from reader_impl.h for the FBA prompt inputs and the validation inputs.
 * BehaviorSummary has no line because it has no Schema of its own: its eight fields reach
 * DescriptiveDigest and SectionDigest through kBehaviorSummaryFields.
 */
#include "analysis/fba_inputs.h"
#include "analysis/validation_inputs.h"

#include "analysis/reader_impl.h"

namespace corvane::analysis {

CORVANE_ANALYSIS_RECORD(IllustrativeEvent);
CORVANE_ANALYSIS_RECORD(QualitativeContext);
CORVANE_ANALYSIS_RECORD(Convergence);
CORVANE_ANALYSIS_RECORD(DescriptiveDigest);
CORVANE_ANALYSIS_RECORD(FbaDescriptivePromptInput);
CORVANE_ANALYSIS_RECORD(Slot);
CORVANE_ANALYSIS_RECORD(Slots);
CORVANE_ANALYSIS_RECORD(SectionDigest);
CORVANE_ANALYSIS_RECORD(FbaSectionPromptInput);
CORVANE_ANALYSIS_RECORD(FbaHypothesisPromptInput);

CORVANE_ANALYSIS_RECORD(NarrativeStatsForValidation);
CORVANE_ANALYSIS_RECORD(ValidateClaimsInput);
CORVANE_ANALYSIS_RECORD(ValidateProseInput);
CORVANE_ANALYSIS_RECORD(ChainAnalysis);
CORVANE_ANALYSIS_RECORD(TagSet);
CORVANE_ANALYSIS_RECORD(EvidenceAnalysisInput);

} // namespace corvane::analysis
