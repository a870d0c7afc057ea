// The settings screen's copy of the application settings record. Every change
// is shown at once and written at once; a write that fails puts the changed
// members back to what they were and says so, so the screen never shows a
// value that is not stored.
import { useCallback, useEffect, useRef, useState } from 'react';
import { preferences as defaultPreferences, type AppSettings, type Preferences } from '../../data/preferences';
import { appLog } from '../../shared/telemetry/appLog';

export const SAVE_FAILED_MESSAGE = "Couldn't save that setting. Try again.";

/** Until the record is read, only the default method is known. */
const UNLOADED = { defaultMethod: 'PARTIAL_INTERVAL' } as AppSettings;

export interface SettingsRecordOptions {
  preferences?: Pick<Preferences, 'loadSettings' | 'updateSettings'>;
  onSaveFailed: (message: string) => void;
  /** Text fields keep what was typed when a write fails: the next keystroke writes the whole text again. */
  keepOnFailure?: (keyof AppSettings)[];
}

export function useSettingsRecord({ preferences = defaultPreferences, onSaveFailed, keepOnFailure = [] }: SettingsRecordOptions) {
  const [record, setRecord] = useState<AppSettings>(UNLOADED);
  const [loaded, setLoaded] = useState(false);
  const recordRef = useRef(record);
  recordRef.current = record;
  const keep = useRef(keepOnFailure);
  keep.current = keepOnFailure;
  const failed = useRef(onSaveFailed);
  failed.current = onSaveFailed;

  useEffect(() => {
    let live = true;
    preferences
      .loadSettings()
      .then((stored) => {
        if (live) setRecord(stored);
      })
      // A failed read leaves the defaults in place.
      .catch((error: unknown) => appLog.error('[settings] could not read the settings record:', error))
      .finally(() => {
        if (live) setLoaded(true);
      });
    return () => {
      live = false;
    };
  }, [preferences]);

  const change = useCallback(
    async (changes: Partial<AppSettings>): Promise<boolean> => {
      const before = recordRef.current;
      setRecord((current) => ({ ...current, ...changes }));
      try {
        await preferences.updateSettings(changes);
        return true;
      } catch (error) {
        appLog.error('[settings] could not save the settings record:', error);
        const reverted = Object.fromEntries(
          Object.keys(changes)
            .filter((key) => !keep.current.includes(key as keyof AppSettings))
            .map((key) => [key, before[key]]),
        );
        setRecord((current) => ({ ...current, ...reverted }));
        failed.current(SAVE_FAILED_MESSAGE);
        return false;
      }
    },
    [preferences],
  );

  return { record, loaded, change };
}
