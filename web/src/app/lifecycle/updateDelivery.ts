// Where a downloaded update stands, as the quit path needs to know it.
import { storage } from '../../data/storage';

export type UpdateDeliveryState =
  | { kind: 'none' }
  | { kind: 'downloading' | 'ready' | 'needsCopy' | 'installing'; version: string };

export const UPDATE_INSTALL_INTENT = 'updateInstallIntent';

let state: UpdateDeliveryState = { kind: 'none' };
const listeners = new Set<() => void>();

export function getUpdateDeliveryState(): UpdateDeliveryState {
  return state;
}

export function setUpdateDeliveryState(next: UpdateDeliveryState): void {
  state = next;
  for (const listener of listeners) listener();
}

export function subscribeUpdateDelivery(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Marks the update as installing and leaves a note for the next start; a failed note does not stop the quit. */
export async function recordInstallIntent(version: string): Promise<void> {
  setUpdateDeliveryState({ kind: 'installing', version });
  try {
    await storage.realAdapter.set(UPDATE_INSTALL_INTENT, { to: version });
  } catch (error) {
    console.error('[updateDelivery] could not record the install intent:', error);
  }
}
