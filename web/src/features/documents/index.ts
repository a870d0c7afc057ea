// The documents feature's public entry: what other features use of it.

export { cleanFileName } from './export/fileStem';
export type { OperationsEnvironment, WriteUpExportInput } from './export/operations';
export type { DocumentFormat, ExhibitOption, PreviewResult } from './export/orchestration';
export { wholeWords } from './fonts/documentFonts';
export { describeRawExportFailure } from './rawData/rawDataMessages';
export { RecordsTransferGroup, STUDENTS_UNAVAILABLE } from './rawData/RecordsTransferGroup';
export type { RecordsTransferProps, TransferStudent } from './rawData/RecordsTransferGroup';
export { useSessionExports, useStudentExports } from './workspace/exportEntry';
export { ExportWorkspace } from './workspace/ExportWorkspace';
export type { ExportRequest, PreviewRequest } from './workspace/workspaceState';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadRawDataFlows = () => import('./rawData/rawDataFlows');
export const loadAppExportEnvironment = () => import('./export/appEnvironment');
export const loadExportOperations = () => import('./export/operations');
