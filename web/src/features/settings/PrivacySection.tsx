// Privacy & Data: the consent switches and the library reset.
import { useEffect, useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { useDemoMode } from '../../data/demoMode';
import { library as defaultLibrary, type LibraryStore } from '../../data/library';
import { isCrashOptedOut, isUsageOptedOut, setCrashOptOut, setUsageOptOut, type SettingsAdapter } from '../telemetry/analytics';
import { consentSettings } from '../telemetry/consentStore';
import { applyCrashReportingConsent } from '../telemetry/crashReporting';
import { Group, Row, SwitchRow } from './controls';
import { ResetRow } from './ResetRow';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';
import { appLog } from '../telemetry/appLog';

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

  return (
    <>
      <Group title="Privacy">
        <SwitchRow
          label="Anonymous analytics"
          hint="Help improve Corvane by sharing anonymous usage data. No student or observation data is ever collected."
          checked={usageOn}
          onChange={(on) => flip(setUsageOn, on, () => setUsageOptOut(settings, !on))}
        />
        <SwitchRow
          label="Crash reports"
          hint="Automatically send a diagnostic report when something breaks. Scrubbed of names, notes, and observations."
          checked={crashOn}
          onChange={(on) => flip(setCrashOn, on, () => setCrashOptOut(settings, !on).then(applyCrashReportingConsent))}
        />
      </Group>
      {inDesktopShell() && demo.demoActive && (
        <Group title="Backups">
          <Row label="Exit demo mode to manage backups" hint="Your automatic backups and backup files are hidden while demo mode is on." />
        </Group>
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
          run={library.resetLibrary}
          done="Library reset to defaults"
          failed="Couldn't reset the library. Try again."
          notify={notify}
        />
      </Group>
    </>
  );
}
