// The one-time note after a hand-off between two copies of the application,
// and the warning of a process that runs without its single-instance lock.
import { useEffect } from 'react';
import { useNotifications } from '../notifications';
import { BannerNotice } from './BannerNotice';
import { INSTANCE_LOCK_WARNING, instanceLockStatus, relocationNoteText, type RelocationNote } from './relocation';

export function RelocationNoteBanner({ note, onDismiss }: { note: RelocationNote; onDismiss: () => void }) {
  return <BannerNotice className="cv-relocation-note" text={relocationNoteText(note)} onDismiss={onDismiss} />;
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
