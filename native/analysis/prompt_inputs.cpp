/*
 * Applies CORVANE_ANALYSIS_RECORD once to each input type that prompt_inputs.h gives a Schema,
 * including PromptConfig and ConstraintsInput, which occur only inside other inputs.
 */
#include "analysis/prompt_inputs.h"

#include "analysis/reader_impl.h"

namespace corvane::analysis {

CORVANE_ANALYSIS_RECORD(SessionDigestInput);
CORVANE_ANALYSIS_RECORD(PortraitSession);
CORVANE_ANALYSIS_RECORD(ExtractionInput);
CORVANE_ANALYSIS_RECORD(SynthesisInput);
CORVANE_ANALYSIS_RECORD(PromptConfig);
CORVANE_ANALYSIS_RECORD(ConstraintsInput);
CORVANE_ANALYSIS_RECORD(SummaryPromptInput);
CORVANE_ANALYSIS_RECORD(ClaimExtractionInput);
CORVANE_ANALYSIS_RECORD(CrossSessionSummaryInput);

} // namespace corvane::analysis
