// The one-time note after a hand-off between two copies of the application,
// and the chip that turns "an update needs a copy first" into a restart.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useNotifications } from '../notifications';
import { useToast } from '../toasts';
import { restartToUpdate } from './quitGuard';
import { INSTANCE_LOCK_WARNING, instanceLockStatus, relocationNoteText, type RelocationNote } from './relocation';
import { getUpdateDeliveryState, subscribeUpdateDelivery } from './updateDelivery';

export function RelocationNoteBanner({ note, onDismiss }: { note: RelocationNote; onDismiss: () => void }) {
  return (
    <div className="cv-relocation-note">
      <span aria-live="polite">{relocationNoteText(note)}</span>
      <button type="button" className="cv-relocation-dismiss" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

/** Shows the kept note as a low-priority banner until it is dismissed. */
export function useRelocationNoteBanner(note: RelocationNote | null, setNote: (note: RelocationNote | null) => void): void {
  const { requestNotification, dismissNotification } = useNotifications();
  useEffect(() => {
    if (!note) {
      dismissNotification('relocation-note');
      return;
    }
    requestNotification({
      id: 'relocation-note',
      type: 'banner',
      priority: 'low',
      component: <RelocationNoteBanner note={note} onDismiss={() => setNote(null)} />,
    });
  }, [note, setNote, requestNotification, dismissNotification]);
}

/**
 * The restart of the two surfaces that offer it while an update waits for the
 * copy into ~/Applications: the version waiting (null when none), whether the
 * restart runs, and the action.
 */
function useRestartForCopy(surface: 'chip' | 'settings', failureLog: string) {
  const delivery = useSyncExternalStore(subscribeUpdateDelivery, getUpdateDeliveryState);
  const toast = useToast();
  const [restarting, setRestarting] = useState(false);
  const restart = async () => {
    setRestarting(true);
    try {
      await restartToUpdate(surface);
    } catch (error) {
      console.error(failureLog, error);
      toast('Update failed. Try again.');
    } finally {
      setRestarting(false);
    }
  };
  return { version: delivery.kind === 'needsCopy' ? delivery.version : null, restarting, restart };
}

const SET_UP_UPDATES = 'Restart to set up updates';

/** The sidebar's chip while an update waits for the copy into ~/Applications. */
export function UpdateNeedsCopyChip() {
  const { version, restarting, restart } = useRestartForCopy('chip', '[sidebar] restart to update failed:');
  if (version === null) return null;
  const title = `Update ${version} available`;
  return (
    <button type="button" className="cv-update-chip" aria-label={`${title}. ${SET_UP_UPDATES}`} disabled={restarting} onClick={() => void restart()}>
      <span className="cv-update-chip-title">{title}</span>
      <span className="cv-update-chip-detail">{SET_UP_UPDATES}</span>
      <span aria-hidden="true">↻</span>
    </button>
  );
}

/** The same offer in Settings, About: label, status and a "Restart" button. */
export function UpdateNeedsCopyRow({ row: Row }: { row: (props: { label: string; hint?: string; children?: ReactNode }) => ReactNode }) {
  const { version, restarting, restart } = useRestartForCopy('settings', '[settings] Restart to update failed:');
  if (version === null) return null;
  return (
    <Row label={`Update ${version} available`} hint={SET_UP_UPDATES}>
      <button type="button" className="cv-button" disabled={restarting} onClick={() => void restart()}>
        Restart
      </button>
    </Row>
  );
}

/**
 * A process that opened the data without its single-instance lock says so
 * for as long as it runs: a second copy could be writing the same data.
 */
export function useInstanceLockWarning(storageReady: boolean): void {
  const { requestNotification } = useNotifications();
  useEffect(() => {
    if (!storageReady) return;
    let alive = true;
    instanceLockStatus().then(
      (status) => {
        if (!alive || status?.enforced !== false) return;
        requestNotification({ id: 'instance-lock', type: 'banner', priority: 'high', component: <span role="alert">{INSTANCE_LOCK_WARNING}</span> });
      },
      (error: unknown) => console.warn('[bootstrap] instance lock status failed:', error),
    );
    return () => {
      alive = false;
    };
  }, [storageReady, requestNotification]);
}
