// The copies of a damaged database that a restore at start-up set aside for
// support. Nothing else removes them, and each holds a whole database, so the
// user can see them here and remove the ones no longer needed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { appLog } from '../../shared/telemetry/appLog';
import { listRecoveryFolders, removeRecoveryFolder, type RecoveryFolder } from './backupCommands';
import { failureText, formatBackupSize, formatLocalDateTime } from './backupFormat';
import { ErrorBox } from './AutomaticBackupsPanel';
import { useConfirmAsk } from './useConfirmAsk';
import { Group, Row } from '../../shared/ui/controls';

export function RecoveryFoldersGroup({ notify }: { notify: (message: string) => void }) {
  const [folders, setFolders] = useState<RecoveryFolder[]>([]);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { askConfirm, confirmDialog } = useConfirmAsk();
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const listed = await listRecoveryFolders();
      if (mounted.current) setFolders(listed);
    } catch (failure) {
      appLog.warn('[recovery] listing set-aside copies failed:', failure);
      if (mounted.current) setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const remove = async (folder: RecoveryFolder) => {
    if (removing) return;
    const confirmed = await askConfirm({
      title: 'Remove this set-aside copy?',
      message: `The copy of your database from ${formatLocalDateTime(folder.modifiedUnix)} (${formatBackupSize(folder.sizeBytes)}) will be deleted from this computer. Support can no longer look at it. This cannot be undone.`,
      confirmLabel: 'Remove copy',
      danger: true,
    });
    if (!confirmed) return;
    setRemoving(folder.name);
    setError(null);
    try {
      await removeRecoveryFolder(folder.name);
      notify('Set-aside copy removed.');
    } catch (failure) {
      appLog.warn('[recovery] removing a set-aside copy failed:', failure);
      if (mounted.current) setError(failureText(failure));
    } finally {
      await refresh();
      if (mounted.current) setRemoving(null);
    }
  };

  if (folders.length === 0 && error === null) return null;
  return (
    <>
      <Group
        title="Set-aside copies"
        note="When Corvane restored a backup because it could not open your data, it kept the damaged data here for support. Remove a copy once you no longer need it."
      >
        {folders.map((folder) => (
          <Row key={folder.name} label={`Set aside ${formatLocalDateTime(folder.modifiedUnix)}`} hint={`${folder.name} · ${formatBackupSize(folder.sizeBytes)}`}>
            <button
              type="button"
              className="cv-button-danger-text"
              disabled={removing !== null}
              aria-label={`Remove ${folder.name}`}
              onClick={() => void remove(folder)}
            >
              {removing === folder.name ? 'Removing…' : 'Remove…'}
            </button>
          </Row>
        ))}
      </Group>
      {error !== null && <ErrorBox text={error} onDismiss={() => setError(null)} />}
      {confirmDialog}
    </>
  );
}
