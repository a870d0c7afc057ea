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
    console.error('[updater] check failed:', error);
    const message = toCommandError(error).message;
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
