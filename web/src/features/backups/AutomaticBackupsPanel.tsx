// The automatic backups of Privacy & Data: the scheduler's notices, the
// switch, "Back up now", and the stored snapshots with Restore and Export….
// Everything here is fetched afresh each time the section opens. The rows
// show at once from what is known of each file; a snapshot not checked yet
// (a new "Before restore" one, say) says so until its check is done, and is
// then shown as checked, or left out when it cannot be restored.
import * as RadixSwitch from '@radix-ui/react-switch';
import { useCallback, useEffect, useId, useRef, useState, type ReactNode, type Ref } from 'react';
import { useToast } from '../../shared/toasts';
import { appLog } from '../../shared/telemetry/appLog';
import {
  createSnapshotNow,
  exportSnapshot,
  getSnapshotStatus,
  listSnapshots,
  listSnapshotsAtOnce,
  restoreManagedSnapshot,
  setSnapshotsEnabled,
  type ListedSnapshot,
  type SnapshotEntry,
  type SnapshotStatus,
} from './backupCommands';
import {
  SNAPSHOT_CLASS_LABELS,
  failureText,
  formatAgo,
  formatBackupSize,
  formatCount,
  formatLocalDateTime,
  formatSnapshotTime,
  isBackupStale,
  migrationAlertHint,
} from './backupFormat';
import { BACKUP_SAVED_MESSAGE } from './backupFlows';
import { DATABASE_FILTERS, saveFileDialog } from './fileDialogs';
import { usePassphraseDialog } from './PassphraseDialog';
import { useConfirmAsk } from './useConfirmAsk';
import { dropRestoreNotice, expectRestoreNotice } from './restoreNotice';
import './backups.css';


const SHOWN_AT_FIRST = 3;

export const BACKUP_RESTORED = 'Backup restored.';
export const CHECKING_BACKUP = 'Checking this backup…';
export const BACKUP_NOT_CHECKED = 'Not checked yet';

/** The accessible names of a row's buttons: which backup each restores or exports. */
export const restoreButtonName = (entry: Pick<SnapshotEntry, 'timestamp' | 'class'>) =>
  `Restore the backup from ${formatSnapshotTime(entry.timestamp)} (${SNAPSHOT_CLASS_LABELS[entry.class]})`;
export const exportButtonName = (entry: Pick<SnapshotEntry, 'timestamp' | 'class'>) =>
  `Export the backup from ${formatSnapshotTime(entry.timestamp)} (${SNAPSHOT_CLASS_LABELS[entry.class]})…`;

export function Notice({
  tone,
  title,
  hint,
  detail,
  role,
  children,
  boxRef,
}: {
  tone: 'warning' | 'danger';
  title?: string;
  hint?: string;
  detail?: string;
  role?: 'alert' | 'status';
  children?: ReactNode;
  boxRef?: Ref<HTMLDivElement>;
}) {
  return (
    <div ref={boxRef} className="cv-backup-notice" data-tone={tone} role={role}>
      {title && <p className="cv-backup-notice-title">{title}</p>}
      {hint && <p className="cv-backup-notice-hint">{hint}</p>}
      {detail && <p className="cv-backup-notice-detail">{detail}</p>}
      {children && <div className="cv-backup-notice-actions">{children}</div>}
    </div>
  );
}

/** A failure text kept until the user dismisses it; line breaks stay. */
export function ErrorBox({ text, onDismiss, dismissLabel }: { text: string; onDismiss: () => void; dismissLabel?: string }) {
  const box = useRef<HTMLDivElement>(null);
  // The box can appear below the fold of a long page: bring it, and its Dismiss button, into view.
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [text]);
  return (
    <Notice tone="danger" role="alert" detail={text} boxRef={box}>
      <button type="button" className="cv-button" aria-label={dismissLabel} onClick={onDismiss}>
        Dismiss
      </button>
    </Notice>
  );
}

function PanelRow({ label, hint, warn, children }: { label: string; hint?: string; warn?: boolean; children?: ReactNode }) {
  return (
    <div className="cv-settings-row">
      <div className="cv-settings-row-text">
        <span className={warn ? 'cv-settings-label cv-backup-warning-text' : 'cv-settings-label'}>{label}</span>
        {hint && <span className="cv-settings-hint">{hint}</span>}
      </div>
      {children && <div className="cv-settings-control">{children}</div>}
    </div>
  );
}

export function AutomaticBackupsPanel() {
  const notify = useToast();
  const { askPassphrase, passphraseDialog } = usePassphraseDialog();
  const { askConfirm, confirmDialog } = useConfirmAsk();
  const [status, setStatus] = useState<SnapshotStatus | null>(null);
  // null until the first listing answers.
  const [list, setList] = useState<ListedSnapshot[] | null>(null);
  // The checks of the unchecked entries are running.
  const [checking, setChecking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [dismissedFailure, setDismissedFailure] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  const groupId = useId();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The status and the list are asked for together and each is shown as it
  // arrives: a slow listing never holds back the status, nor the other way
  // round. A reply overtaken by a later refresh is dropped.
  const statusRound = useRef(0);
  const listRound = useRef(0);
  const refresh = useCallback(async () => {
    const statusTurn = ++statusRound.current;
    const listTurn = ++listRound.current;
    const statusDone = getSnapshotStatus().then(
      (value) => {
        if (!mounted.current || statusTurn !== statusRound.current) return;
        if (value) setStatus(value);
      },
      (reason: unknown) => {
        appLog.warn('[snapshots] status refresh failed:', reason);
        if (!mounted.current || statusTurn !== statusRound.current) return;
        const text = failureText(reason);
        setActionError((shown) => shown ?? text);
      },
    );
    const current = () => mounted.current && listTurn === listRound.current;
    const listFailed = (reason: unknown) => {
      appLog.warn('[snapshots] list refresh failed:', reason);
      if (!current()) return;
      setList((shown) => shown ?? []);
      setListError(failureText(reason));
    };
    // The rows come from what is known of the files; the checks of the
    // others run after, and the refresh is done once the rows show.
    const listDone = listSnapshotsAtOnce().then(
      (value) => {
        if (!current()) return;
        setList(value);
        setListError(null);
        const unchecked = value.some((entry) => !entry.checked);
        setChecking(unchecked);
        if (!unchecked) return;
        listSnapshots().then(
          (checked) => {
            if (!current()) return;
            setList(checked.map((entry) => ({ ...entry, checked: true as const })));
            setChecking(false);
          },
          (reason: unknown) => {
            listFailed(reason);
            if (current()) setChecking(false);
          },
        );
      },
      listFailed,
    );
    await Promise.all([statusDone, listDone]);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  /** Runs one action of the panel; a second one started meanwhile does nothing. */
  const act = async (work: () => Promise<void>, thenRefresh: boolean) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setActionError(null);
    try {
      await work();
    } finally {
      if (thenRefresh) await refresh();
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const fail = (logLine: string, failure: unknown) => {
    appLog.warn(logLine, failure);
    if (mounted.current) setActionError(failureText(failure));
  };

  const toggle = (enabled: boolean) =>
    act(async () => {
      try {
        await setSnapshotsEnabled(enabled);
      } catch (failure) {
        fail('[snapshots] toggle failed:', failure);
      }
    }, true);

  const backUpNow = () =>
    act(async () => {
      try {
        await createSnapshotNow();
        notify('Backup saved.');
      } catch (failure) {
        fail('[snapshots] manual snapshot failed:', failure);
      }
    }, true);

  const restore = async (entry: SnapshotEntry) => {
    if (busyRef.current) return;
    const confirmed = await askConfirm({
      title: 'Restore this backup?',
      message: `This replaces everything in Corvane with the backup from ${formatSnapshotTime(entry.timestamp)}: ${formatCount(entry.studentCount, 'student')}, ${formatCount(entry.sessionCount, 'session')}. Anything recorded since then will be gone, and you cannot undo this from here. Corvane copies your current data aside first, so it needs room for that copy plus about 2 GB free. If the disk is too full, the restore will not start.`,
      confirmLabel: 'Replace my data',
      danger: true,
    });
    if (!confirmed) return;
    await act(async () => {
      try {
        expectRestoreNotice(BACKUP_RESTORED);
        await restoreManagedSnapshot(entry.fileName);
        dropRestoreNotice();
        notify(BACKUP_RESTORED);
      } catch (failure) {
        dropRestoreNotice();
        fail('[snapshots] restore failed:', failure);
      }
    }, true);
  };

  const exportEntry = (entry: SnapshotEntry) =>
    act(async () => {
      try {
        const destPath = await saveFileDialog({ defaultPath: entry.fileName, filters: DATABASE_FILTERS });
        if (!destPath) return;
        const passphrase = await askPassphrase({ mode: 'set' });
        if (passphrase === null) return;
        await exportSnapshot(entry.fileName, destPath, passphrase);
        notify(BACKUP_SAVED_MESSAGE);
      } catch (failure) {
        fail('[snapshots] export failed:', failure);
      }
    }, false);

  const dialogs = (
    <>
      {passphraseDialog}
      {confirmDialog}
    </>
  );

  const entries = list ?? [];
  const shown = showAll ? entries : entries.slice(0, SHOWN_AT_FIRST);
  const groupHead = (
    <div className="cv-backup-group-head">
      <h3 id={groupId} className="cv-settings-group-title">
        Automatic backups
      </h3>
      {entries.length > SHOWN_AT_FIRST && (
        <button type="button" className="cv-link" onClick={() => setShowAll((all) => !all)}>
          {showAll ? 'Show fewer' : `Show all ${entries.length} backups`}
        </button>
      )}
    </div>
  );
  const listNotice = listError !== null && (
    <Notice tone="warning" role="status" title="Couldn't load the list of backups" hint="Try reopening Settings." detail={listError} />
  );
  const entryRows = shown.map((entry) => (
    <PanelRow
      key={entry.fileName}
      label={`${formatSnapshotTime(entry.timestamp)} ${SNAPSHOT_CLASS_LABELS[entry.class]}`}
      hint={(entry.checked
        ? [formatCount(entry.studentCount, 'student'), formatCount(entry.sessionCount, 'session')]
        : [checking ? CHECKING_BACKUP : BACKUP_NOT_CHECKED]
      )
        .concat(formatBackupSize(entry.sizeBytes))
        .join(' · ')}
    >
      {/* A backup is offered for restore and export once its check has passed. */}
      <button type="button" aria-label={restoreButtonName(entry)} disabled={busy || !entry.checked} onClick={() => entry.checked && void restore(entry)}>
        Restore
      </button>
      <button type="button" aria-label={exportButtonName(entry)} disabled={busy || !entry.checked} onClick={() => entry.checked && void exportEntry(entry)}>
        Export…
      </button>
    </PanelRow>
  ));

  // Until the status answers (or when it failed) the stored backups still
  // show, with Restore and Export…, under the group's heading.
  if (!status) {
    return (
      <>
        {listNotice}
        <section className="cv-settings-group" aria-labelledby={groupId}>
          {groupHead}
          {actionError && <Notice tone="danger" role="alert" detail={actionError} />}
          {(!actionError || entryRows.length > 0) && (
            <div className="cv-settings-rows">
              {!actionError && <PanelRow label="Checking backups…" />}
              {entryRows}
            </div>
          )}
        </section>
        {dialogs}
      </>
    );
  }

  const failure = status.automaticBackupFailure;
  const alert = status.migrationAlert;
  const enabled = status.schedulerEnabled;
  const statusText = !enabled
    ? 'Automatic backups are off.'
    : status.lastDailyUnix === null
      ? 'No automatic backup yet.'
      : `Last automatic backup: ${formatAgo(status.lastDailyUnix)}`;
  const statusWarn = !enabled || isBackupStale(status.lastDailyUnix);
  const statusDetail =
    list === null
      ? 'Checking backups…'
      : list.length === 0
        ? 'No backups stored.'
        : `${formatCount(list.length, 'backup')} · ${formatBackupSize(status.totalBytes)}`;

  return (
    <>
      {failure && failure.occurrenceId !== dismissedFailure && (
        <Notice
          tone="warning"
          role="status"
          title="An automatic backup failed."
          hint={
            enabled
              ? 'Corvane will retry automatically. Existing backups are unchanged.'
              : 'Automatic backups are off. Existing backups are unchanged.'
          }
          detail={`${formatLocalDateTime(failure.atUnix)}: ${failure.reason}`}
        >
          <button
            type="button"
            className="cv-button"
            aria-label="Dismiss automatic backup warning"
            onClick={() => setDismissedFailure(failure.occurrenceId)}
          >
            Dismiss
          </button>
        </Notice>
      )}
      {status.migrationFailure !== null && (
        <Notice
          tone="danger"
          role="alert"
          title="A data upgrade did not finish."
          hint="The last time Corvane started, it tried to upgrade your database and could not complete it. Don't record anything new until this is resolved. Contact support. The backup taken before the upgrade is in the list below, marked Before update."
          detail={status.migrationFailure}
        />
      )}
      {alert && (
        <Notice
          tone="danger"
          role="alert"
          title="A data upgrade finished, but records went missing."
          hint={migrationAlertHint(alert)}
          detail="Do not enter new data until this is resolved."
        />
      )}
      {status.unprotectedMigrationVersion !== null && (
        <Notice
          tone="warning"
          role="status"
          title="Corvane couldn't create or verify a safety backup before the last update."
          hint="Check available disk space. If this happens again, contact support."
        />
      )}
      {listNotice}
      {actionError !== null && <ErrorBox text={actionError} onDismiss={() => setActionError(null)} />}
      <section className="cv-settings-group" aria-labelledby={groupId}>
        {groupHead}
        <div className="cv-settings-rows">
          <div className="cv-settings-row">
            <div className="cv-settings-row-text">
              <label htmlFor="snapshots-enabled" className="cv-settings-label">
                Automatic backups
              </label>
              <span className="cv-settings-hint">
                Backups are stored on this computer, next to your data. They protect against accidental deletion and bad updates. They
                do not protect against a lost or reimaged laptop. Export a copy to another drive for that.
              </span>
            </div>
            <div className="cv-settings-control">
              <RadixSwitch.Root
                id="snapshots-enabled"
                className="cv-switch"
                aria-label="Automatic backups"
                checked={enabled}
                disabled={busy}
                onCheckedChange={(on) => void toggle(on)}
              >
                <RadixSwitch.Thumb className="cv-switch-thumb" />
              </RadixSwitch.Root>
            </div>
          </div>
          <PanelRow label={statusText} hint={statusDetail} warn={statusWarn}>
            <button type="button" disabled={busy} onClick={() => void backUpNow()}>
              {busy ? 'Working…' : 'Back up now'}
            </button>
          </PanelRow>
          {entryRows}
        </div>
      </section>
      {dialogs}
    </>
  );
}
