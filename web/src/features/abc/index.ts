// The ABC feature's public entry: what other features use of it.

// ABC entries as cards, with their Write actions in a write-up.
export { AbcEntryCards, type AbcEntryCardsProps } from './AbcEntryCards';
export { categoryMap, type CategoryMap } from './coding';
export { shortDateLabel, type CardEntry, type EntryGrouping, type GroupSession, type WriteStatus } from './entryGroups';

export { abcAnalysis, NO_TAG } from './abcAnalysis';
export type { AnalysisEntry } from './abcAnalysis';
export { AbcDiagramContent, DiagramLayoutSwitch } from './AbcDiagramContent';
export { AbcEntriesTable } from './AbcEntriesTable';
export type { AbcEntriesTableHandle, BehaviorMenu, RowRemover, TagMenu, TimeMenu } from './AbcEntriesTable';
export { ABC_PAIRINGS_INFO_LABEL, ABC_PAIRINGS_TITLE, abcOverlapNote, AbcResultsSection, PAIRINGS_TIP_ALL, PAIRINGS_TIP_ONE, studentTagLibrary } from './AbcResultsSection';
export type { AbcWriteUpRail } from './AbcResultsSection';
export { activitySets, createActivitySetStore } from './activitySetStore';
export type { ActivitySetStore } from './activitySetStore';
export { contingencyModel, diagramLayout, NOT_SPECIFIED, teacherWording } from './diagram';
export type { ContingencyRow, DiagramEntry, DiagramLayoutChoice } from './diagram';
export { abcTableRows } from './entriesTable';
export type { AbcTableEntry, AbcTableRow, BehaviorTarget, TagOption } from './entriesTable';
export { patchStoredEntries } from './entryPatch';
export type { AbcEntryChange } from './entryPatch';
export { InfoButton } from './FunctionCountLine';
export { runInStudentQueue } from './studentQueue';
export type { QueueRuntime } from './studentQueue';
export { default as TagColumnEditor } from './TagColumnEditor';
export type { ColumnTag } from './TagColumnEditor';
export { useTagDeletion } from './useTagDeletion';
