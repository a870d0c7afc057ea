// When the window looks for updates by itself: once the application has
// finished loading, then whenever the half-hourly tick finds six hours gone
// since the last such check. These checks also keep the update-health record.
import { useEffect, useState } from 'react';
import { storage } from '../../data/storage';
import { SETTINGS_KEYS } from '../../data/preferences';
import { isProxyFailureText } from '../../features/models/modelRows';
import { inDesktopShell } from '../../ipc';
import { createUpdateHealthCheck, type UpdateHealthResult } from '../updateHealth';
import { runUpdateCheck } from './updateCheck';
import { reportUpdateInstall } from './updateDelivery';

export const UPDATE_TICK_MS = 1_800_000;

export const updateHealthCheck = createUpdateHealthCheck({
  runUpdateCheck,
  read: () => storage.realAdapter.get(SETTINGS_KEYS.updateHealth),
  store: (state) => storage.realAdapter.set(SETTINGS_KEYS.updateHealth, state),
  isProxyText: isProxyFailureText,
});

// The install intent is read once per page, however often the frame mounts.
let installReported = false;

/** Starts the window's own checks once `loaded`; returns the latest warning, or null. */
export function useScheduledUpdateChecks(loaded: boolean): UpdateHealthResult | null {
  const [warning, setWarning] = useState<UpdateHealthResult | null>(null);
  useEffect(() => {
    if (!loaded || !inDesktopShell()) return;
    let alive = true;
    const check = () =>
      void updateHealthCheck.check().then(
        (result) => alive && setWarning(result.shouldWarn ? result : null),
        (error: unknown) => console.error('[updater] check failed:', error),
      );
    if (!installReported) {
      installReported = true;
      void reportUpdateInstall();
    }
    check();
    const tick = setInterval(() => {
      if (updateHealthCheck.due()) check();
    }, UPDATE_TICK_MS);
    return () => {
      alive = false;
      clearInterval(tick);
    };
  }, [loaded]);
  return warning;
}
