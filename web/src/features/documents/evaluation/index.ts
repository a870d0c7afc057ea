// The evaluation report's composition, for the export workspace.
export { composeEvalSection, type EvalSectionOptions, type EvalSections } from './composeEvalSection';
export { comparisonGroup, summarySentences, type ComparisonGroup, type ExclusionReason } from './comparison';
export { appendixSections, buildAppendices } from './appendix';
export { observationSummaryTable, sessionsChart, SESSIONS_CHART_ID, SUMMARY_TABLE_ID } from './summaryExhibits';
export type { ReportSession } from './reportSession';
