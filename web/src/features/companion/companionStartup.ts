// At launch inside the desktop application the Bluetooth helper is started
// only when a phone is paired; a computer without one never starts it.
import { inDesktopShell } from '../../ipc';
import { companionEnsureBridge, companionListPaired } from './companionCommands';

export async function wakeCompanionBridgeAtLaunch(): Promise<void> {
  if (!inDesktopShell()) return;
  try {
    const paired = await companionListPaired();
    if (paired && paired.length > 0) await companionEnsureBridge();
  } catch (error) {
    console.warn('[companion] startup bridge failed:', error);
  }
}
