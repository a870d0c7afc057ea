// Privacy & Data: the consent switches, the backups (automatic ones and
// passphrase files), the records transfer, the copies set aside by a
// start-up restore, and the library reset. `PrivacySection` holds the state the flows share;
// `PrivacyDataSection` lays the page out from what it is given.
import { useEffect, useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { useDemoMode } from '../demo';
import { library as defaultLibrary, type LibraryStore } from '../../data/library';
import { isCrashOptedOut, isUsageOptedOut, setCrashOptOut, setUsageOptOut, type SettingsAdapter } from '../../shared/telemetry/analytics';
import { consentSettings } from '../../shared/telemetry/consentStore';
import { applyCrashReportingConsent } from '../../shared/telemetry/crashReporting';
import { AutomaticBackupsPanel, backUpToFile, ErrorBox, RecoveryFoldersGroup, restoreFromFile, useConfirmAsk, usePassphraseDialog } from '../backups';
import { Group, Row, SwitchRow } from '../../shared/ui/controls';
import { ResetRow } from './ResetRow';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';
import { appLog } from '../../shared/telemetry/appLog';
import { storage } from '../../data/storage';
import { describeRawExportFailure, RecordsTransferGroup, type RecordsTransferProps, STUDENTS_UNAVAILABLE, type TransferStudent, loadRawDataFlows } from '../documents';

// The records transfer carries the schema library: it loads when used.
const rawDataFlows = loadRawDataFlows;

export type FileFlowRunning = 'backup' | 'restore' | null;

export interface PrivacyDataSectionProps {
  inShell: boolean;
  demoActive: boolean;
  analyticsOn: boolean;
  crashReportsOn: boolean;
  onAnalyticsChange: (on: boolean) => void;
  onCrashReportsChange: (on: boolean) => void;
  onBackup: () => void;
  onRestore: () => void;
  /** Which file flow is talking to the native side, if any. */
  fileFlowRunning: FileFlowRunning;
  fileError: string | null;
  onDismissFileError: () => void;
  onResetLibrary: () => Promise<unknown>;
  notify: (message: string) => void;
  /** The students and handlers of "Transfer records". */
  transfer: RecordsTransferProps;
}

export function PrivacyDataSection(props: PrivacyDataSectionProps) {
  const { inShell, demoActive, fileFlowRunning } = props;
  return (
    <>
      <Group title="Privacy">
        <SwitchRow
          label="Anonymous analytics"
          hint="Help improve Corvane by sharing anonymous usage data. No student or observation data is ever collected."
          checked={props.analyticsOn}
          onChange={props.onAnalyticsChange}
        />
        <SwitchRow
          label="Crash reports"
          hint="Automatically send a diagnostic report when something breaks. Scrubbed of names, notes, and observations."
          checked={props.crashReportsOn}
          onChange={props.onCrashReportsChange}
        />
      </Group>
      {inShell && demoActive && (
        <Group title="Backups">
          <Row label="Exit demo mode to manage backups" hint="Your automatic backups and backup files are hidden while demo mode is on." />
        </Group>
      )}
      {inShell && !demoActive && (
        <>
          <AutomaticBackupsPanel />
          <Group title="Backup file">
            <Row
              label="Back up to a file"
              hint="Save a copy anywhere: an external drive or a district-synced folder. A passphrase backup is the only way to get your records back if this computer's keychain is reset."
            >
              <button type="button" disabled={fileFlowRunning !== null} onClick={props.onBackup}>
                {fileFlowRunning === 'backup' ? 'Backing up…' : 'Back up…'}
              </button>
            </Row>
            <Row label="Restore from a file">
              <button type="button" disabled={fileFlowRunning !== null} onClick={props.onRestore}>
                {fileFlowRunning === 'restore' ? 'Restoring…' : 'Restore…'}
              </button>
            </Row>
          </Group>
          {props.fileError !== null && <ErrorBox text={props.fileError} onDismiss={props.onDismissFileError} />}
          <RecordsTransferGroup {...props.transfer} />
          <RecoveryFoldersGroup notify={props.notify} />
        </>
      )}
      <Group title="Library">
        <ResetRow
          label="Reset library to defaults"
          hint="Removes custom definitions and ABC tag sets and restores the built-in ones. This can't be undone."
          question={{
            title: 'Reset library to defaults?',
            message:
              'This will remove all custom definitions and ABC tag sets, and revert all built-in items to their defaults. This cannot be undone.',
            confirmLabel: 'Reset all',
          }}
          run={props.onResetLibrary}
          done="Library reset to defaults"
          failed="Couldn't reset the library. Try again."
          notify={props.notify}
          danger
        />
      </Group>
    </>
  );
}

export function PrivacySection({
  notify,
  settings = consentSettings,
  library = defaultLibrary,
}: {
  notify: (message: string) => void;
  settings?: SettingsAdapter;
  library?: Pick<LibraryStore, 'resetLibrary'>;
}) {
  const demo = useDemoMode();
  const [usageOn, setUsageOn] = useState(() => !isUsageOptedOut());
  const [crashOn, setCrashOn] = useState(() => !isCrashOptedOut());
  const [fileError, setFileError] = useState<string | null>(null);
  const [fileFlowRunning, setFileFlowRunning] = useState<FileFlowRunning>(null);
  const { askPassphrase, passphraseDialog } = usePassphraseDialog();
  const { askConfirm, confirmDialog } = useConfirmAsk();
  const transfer = useRecordsTransfer({ demoActive: demo.demoActive, askConfirm, notify });

  useEffect(() => {
    let live = true;
    Promise.all([settings.get('telemetry:optedOut'), settings.get('telemetry:crashOptedOut')]).then(
      ([usage, crash]) => {
        if (!live) return;
        setUsageOn(usage === false);
        setCrashOn(crash === false);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [settings]);

  /** The switch flips at once and flips back when the choice could not be stored. */
  const flip = (set: (on: boolean) => void, on: boolean, save: () => Promise<unknown>) => {
    set(on);
    save().catch((error: unknown) => {
      appLog.error('[settings] could not store the consent choice:', error);
      set(!on);
      notify(SAVE_FAILED_MESSAGE);
    });
  };

  const flowContext = (flow: 'backup' | 'restore') => ({
    demoActive: demo.demoActive,
    askPassphrase,
    askConfirm,
    showMessage: notify,
    setError: setFileError,
    setWorking: (working: boolean) => setFileFlowRunning(working ? flow : null),
  });

  return (
    <>
      <PrivacyDataSection
        inShell={inDesktopShell()}
        demoActive={demo.demoActive}
        analyticsOn={usageOn}
        crashReportsOn={crashOn}
        onAnalyticsChange={(on) => flip(setUsageOn, on, () => setUsageOptOut(settings, !on))}
        onCrashReportsChange={(on) => flip(setCrashOn, on, () => setCrashOptOut(settings, !on).then(applyCrashReportingConsent))}
        onBackup={() => void backUpToFile(flowContext('backup'))}
        onRestore={() => void restoreFromFile(flowContext('restore'))}
        fileFlowRunning={fileFlowRunning}
        fileError={fileError}
        onDismissFileError={() => setFileError(null)}
        onResetLibrary={library.resetLibrary}
        notify={notify}
        transfer={transfer}
      />
      {passphraseDialog}
      {confirmDialog}
    </>
  );
}

/** The students for the export picker (archived ones too), listed when the page opens, and the two handlers. */
function useRecordsTransfer({
  demoActive,
  askConfirm,
  notify,
}: {
  demoActive: boolean;
  askConfirm: ReturnType<typeof useConfirmAsk>['askConfirm'];
  notify: (message: string) => void;
}): RecordsTransferProps {
  const [students, setStudents] = useState<TransferStudent[]>([]);
  const [studentsError, setStudentsError] = useState<string | null>(null);
  const [importRunning, setImportRunning] = useState(false);
  // Bumped after an import, which may have brought students with it.
  const [imports, setImports] = useState(0);
  const active = inDesktopShell() && !demoActive;

  useEffect(() => {
    if (!active) return;
    let live = true;
    storage.students.list({ includeArchived: true }).then(
      (listed) => {
        if (!live) return;
        setStudents(listed.map((student) => ({ id: student.id, name: student.name })));
        setStudentsError(null);
      },
      (error: unknown) => {
        appLog.warn('[settings] could not list students for the records export:', error);
        if (!live) return;
        setStudents([]);
        setStudentsError(STUDENTS_UNAVAILABLE);
      },
    );
    return () => {
      live = false;
    };
  }, [active, imports]);

  return {
    students,
    studentsError,
    importRunning,
    onExport: async (studentId) => (await rawDataFlows()).exportRawDataToFile({ studentId, demoActive, notify }),
    describeExportFailure: describeRawExportFailure,
    onImport: () => {
      if (demoActive || importRunning) return;
      setImportRunning(true);
      void rawDataFlows()
        .then((flows) => flows.importRawDataFromFile({ demoActive, askConfirm, notify }))
        .catch((error: unknown) => appLog.error('[settings] Raw data import failed:', error))
        .finally(() => {
          setImportRunning(false);
          setImports((n) => n + 1);
        });
    },
  };
}
