// One update check for the whole window: the start-up check, the periodic one
// and the one in Settings share whichever is in flight.
import { inDesktopShell, toCommandError } from '../../ipc';
import { isProxyFailureText } from '../../features/models/modelRows';
import { checkUpdateNeedsCopy } from './relocation';
import { checkForUpdateNative } from './updateCommands';
import { applyCheckResult, type UpdateCheckResult } from './updateDelivery';

export interface CheckOutcome {
  result: UpdateCheckResult;
  /** The download this check started, when it started one. */
  download: Promise<void> | null;
}

/** The native answer of a build configured without an update server. */
export const NO_UPDATE_SERVER_TEXT = 'Updater does not have any endpoints set.';

let inFlight: Promise<CheckOutcome> | null = null;

async function runCheck(): Promise<CheckOutcome> {
  if (!inDesktopShell()) return { result: { available: false }, download: null };
  let result: UpdateCheckResult;
  try {
    const reply = await checkForUpdateNative();
    if (reply?.available && reply.version) {
      const needsCopy = await checkUpdateNeedsCopy(reply.version);
      result = { available: true, version: reply.version, body: reply.body ?? '', needsCopy };
    } else {
      result = { available: false };
    }
  } catch (error) {
    const message = toCommandError(error).message;
    if (message === NO_UPDATE_SERVER_TEXT) {
      // A build that names no update server has nothing to check: that is
      // neither a failure to log nor one that counts towards the warning.
      console.info('[updater] this build names no update server; nothing to check');
      return { result: { available: false, error: true, errorKind: 'transient', message, noUpdateServer: true }, download: null };
    }
    console.error('[updater] check failed:', error);
    // Only the two proxy explanations ever reach the user; any other failure
    // is taken as passing and only counts towards the update-health warning.
    result = { available: false, error: true, errorKind: isProxyFailureText(message) ? 'proxy' : 'transient', message };
  }
  return { result, download: applyCheckResult(result) };
}

/** Runs a check, or joins the one already running. Never rejects. */
export function checkForUpdatesShared(): Promise<CheckOutcome> {
  inFlight ??= runCheck().finally(() => {
    inFlight = null;
  });
  return inFlight;
}

export const updateCheckRunning = () => inFlight !== null;

/** The result alone, for the update-health record. */
export const runUpdateCheck = async (): Promise<UpdateCheckResult> => (await checkForUpdatesShared()).result;
