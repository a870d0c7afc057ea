// The alert raised when the last update's data upgrade lost records: shown
// once per page load for as long as the alert stands in the scheduler state,
// and closed only through its buttons. The frame holds back its own notices
// until this has had its say.
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { useEffect, useRef, useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { getSnapshotStatus, type MigrationAlert } from './backupCommands';
import { affectedTableLabel, alertShowsCounts } from './backupFormat';
import './migrationAlertDialog.css';

export type MigrationAlertStatus = 'pending' | 'active' | 'clear';

export const MIGRATION_ALERT_TITLE = "This update's data upgrade lost records.";

/** The dialog's text for one alert. */
export function migrationAlertText(alert: MigrationAlert): string {
  let text = '';
  if (alert.affectedTable) text += `The lost records are your ${affectedTableLabel(alert.affectedTable)}. `;
  if (alertShowsCounts(alert)) {
    text +=
      `Before the update you had ${alert.studentsBefore} students and ${alert.sessionsBefore} sessions; ` +
      `afterwards ${alert.studentsAfter} and ${alert.sessionsAfter}. `;
  }
  return text + 'Do not enter new data. Contact support for help checking available backups and recovering your records.';
}

export function MigrationAlertDialog({
  onOpenBackups,
  onStatus,
}: {
  /** Opens Settings at "Privacy & Data"; without it the dialog offers only its acknowledgement. */
  onOpenBackups?: () => void;
  onStatus: (status: MigrationAlertStatus) => void;
}) {
  const [alert, setAlert] = useState<MigrationAlert | null>(null);
  const report = useRef(onStatus);
  report.current = onStatus;

  useEffect(() => {
    if (!inDesktopShell()) {
      report.current('clear');
      return;
    }
    let live = true;
    report.current('pending');
    getSnapshotStatus().then(
      (status) => {
        if (!live) return;
        const found = status?.migrationAlert ?? null;
        if (found) console.error('[snapshots] migration alert shown', found);
        setAlert(found);
        report.current(found ? 'active' : 'clear');
      },
      (error: unknown) => {
        console.error('[snapshots] failed to fetch migration alert status', error);
        if (live) report.current('clear');
      },
    );
    return () => {
      live = false;
    };
  }, []);

  if (!alert) return null;

  const close = () => {
    setAlert(null);
    report.current('clear');
  };

  return (
    <AlertDialog.Root open>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="cv-migration-alert-overlay" />
        <AlertDialog.Content className="cv-migration-alert" onEscapeKeyDown={(event) => event.preventDefault()}>
          <AlertDialog.Title className="cv-migration-alert-title">{MIGRATION_ALERT_TITLE}</AlertDialog.Title>
          <AlertDialog.Description className="cv-migration-alert-text">{migrationAlertText(alert)}</AlertDialog.Description>
          <div className="cv-migration-alert-actions">
            {onOpenBackups && (
              <button
                type="button"
                className="cv-migration-alert-button cv-migration-alert-button-outline"
                onClick={() => {
                  close();
                  onOpenBackups();
                }}
              >
                Open Backups in Settings
              </button>
            )}
            {/* The acknowledgement takes the focus on opening, so Enter reads as "I understand". */}
            <AlertDialog.Cancel className="cv-migration-alert-button cv-migration-alert-button-primary" onClick={close}>
              I understand
            </AlertDialog.Cancel>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
