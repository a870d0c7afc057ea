// The manual feature's public entry: what other features use of it.

export { LogTotalsDialog } from './LogTotalsDialog';
export { EnterByHandMenu, ManualEntryMenuSection } from './ManualEntryMenu';
export { SummaryDataSheet, WRITE_UP_UNAVAILABLE } from './SummaryDataSheet';
