/*
 * Applies CORVANE_ANALYSIS_RECORD once to each record type that observation_records.h gives a
 * Schema, nested ones such as AbcTag included.
 */
#include "analysis/observation_records.h"

#include "analysis/reader_impl.h"

namespace corvane::analysis {

CORVANE_ANALYSIS_RECORD(LogEntry);
CORVANE_ANALYSIS_RECORD(AbcTag);
CORVANE_ANALYSIS_RECORD(AbcEntry);
CORVANE_ANALYSIS_RECORD(NarrativeEntry);
CORVANE_ANALYSIS_RECORD(ObserverNote);
CORVANE_ANALYSIS_RECORD(DurationEntry);
CORVANE_ANALYSIS_RECORD(LatencyEntry);
CORVANE_ANALYSIS_RECORD(ActivityLogEntry);
CORVANE_ANALYSIS_RECORD(ActivitySetEntry);

} // namespace corvane::analysis
