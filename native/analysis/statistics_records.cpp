/*
 * Applies CORVANE_ANALYSIS_RECORD once to each of nine records of rates, statistics and phases,
 * inside the namespace because the records are named without qualification.
 */
#include "analysis/phase_records.h"
#include "analysis/rate_records.h"

#include "analysis/reader_impl.h"

namespace corvane::analysis {

CORVANE_ANALYSIS_RECORD(BehaviorRate);
CORVANE_ANALYSIS_RECORD(ActivityBehaviorRate);
CORVANE_ANALYSIS_RECORD(ActivityBreakdown);
CORVANE_ANALYSIS_RECORD(BehaviorStat);
CORVANE_ANALYSIS_RECORD(PhaseBehaviorStat);
CORVANE_ANALYSIS_RECORD(TrendStat);
CORVANE_ANALYSIS_RECORD(PhaseStatInput);
CORVANE_ANALYSIS_RECORD(PndInput);
CORVANE_ANALYSIS_RECORD(LevelChangeInput);

} // namespace corvane::analysis
