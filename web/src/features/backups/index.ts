// The backups feature's public entry: what other features use of it.

export { AutomaticBackupsPanel, ErrorBox } from './AutomaticBackupsPanel';
export { createSnapshotNow, exportSnapshot, listSnapshots } from './backupCommands';
export { backUpToFile, restoreFromFile } from './backupFlows';
export { DATABASE_FILTERS, openFileDialog, saveFileDialog } from './fileDialogs';
export type { MigrationAlertStatus } from './MigrationAlertDialog';
export { usePassphraseDialog } from './PassphraseDialog';
export { RecoveryFoldersGroup } from './RecoveryFoldersGroup';
export { useConfirmAsk } from './useConfirmAsk';
export type { AskConfirm } from './useConfirmAsk';
