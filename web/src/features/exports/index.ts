// The exports feature's public entry: what other features use of it.

export { recordDrawList } from './drawList';
export type { DrawnPage as DrawListPage } from './drawList';
export { DrawnPage, useDrawnPreview } from './DrawnPage';
export { activityRaw, clockAt, mss } from './exportCells';
export { exportDescriptorFor } from './exportDescriptors';
export type { ExportRecord } from './exportDescriptors';
export { openPdfForDisplay, PdfPage, usePdfPreview } from './pdfPreview';
export type { PreviewStatus } from './pdfPreview';
export { SavedFileNote } from './SavedFileNote';
export { orderedTrials, required } from './timedExports';

// Loaded on first use, so that what imports this entry does not carry them.
export const loadCsvExport = () => import('./csv');
export const loadWorkbookExport = () => import('./workbook');
export const loadSessionsCsvExport = () => import('./sessionsCsvExport');
