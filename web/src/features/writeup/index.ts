// The write-up feature's public entry: what other features use of it.

// The FBA write-up workspace.
export { FbaWriteUpWorkspace, type FbaWorkspaceView, type FbaWriteUpWorkspaceProps } from './fbaWorkspace/FbaWriteUpWorkspace';

// The "Convergence" card, its evidence analysis, and the FBA write-up's export.
export { ConvergenceCard, type ConvergenceCardProps } from './convergence/ConvergenceCard';
export { FbaConvergenceSection, type FbaConvergenceSectionProps } from './convergence/FbaConvergenceSection';
export { useEvidenceAnnotations, type EvidenceState } from './convergence/useEvidenceAnnotations';
export { analyzeSessionEvidence, evidenceInput, EMPTY_EVIDENCE, type EvidenceAnnotations, type SessionEvidence } from './convergence/evidenceAnalysis';
export { useWriteUpExport, loadWriteUpExports, type WriteUpExports } from './convergence/useWriteUpExport';
export { fbaWriteUpExportInput, fbaEditorDocument, fbaSessionsOf, FBA_TITLE, FBA_BACK_LABEL } from './convergence/fbaWriteUpExport';

// A session's write-up as the results show it.
export { writeUpPreviewOf, TABLE_IN_WRITE_UP, type WriteUpPreviewBlock } from './writeUpPreview';

export { writeUpContextOf } from './writeUpContext';
export { plainTextOf } from './writeUpDocument';
export type { CitationAttrs, WriteUpBlock, WriteUpDoc, WriteUpText } from './writeUpDocument';
export { WriteUpTextDialog } from './WriteUpTextDialog';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadWriteUpScreen = () => import('./WriteUpScreen');
