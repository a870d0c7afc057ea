// Where a found update stands for this window: downloading, waiting for a
// copy into ~/Applications, ready to install, or installing on the way out.
// Every view observes the one state; a download that a later check made
// obsolete is recognised by its token and changes nothing when it ends.
import { useSyncExternalStore } from 'react';
import { storage } from '../../data/storage';
import { SETTINGS_KEYS } from '../../data/preferences';
import { captureEvent } from '../../shared/telemetry/analytics';
import { APP_VERSION } from '../../shared/buildFlags';
import { downloadUpdate } from './updateCommands';

export type UpdateDeliveryState =
  | { kind: 'none' }
  | { kind: 'downloading' | 'needsCopy' | 'installing'; version: string }
  | { kind: 'ready'; version: string; readyAt: number; snoozedUntil: number };

/** The outcome of one update check, as the page keeps it. */
export type UpdateCheckResult =
  | { available: true; version: string; body: string; needsCopy: boolean }
  | { available: false; error?: false }
  | { available: false; error: true; errorKind: 'proxy' | 'transient'; message: string; noUpdateServer?: boolean };

export const UPDATE_INSTALL_INTENT = SETTINGS_KEYS.updateInstallIntent;
/** How long a ready update waits before the sidebar offers it as a card, and how long "Later" puts it off. */
export const READY_CARD_DELAY_MS = 86_400_000;

let state: UpdateDeliveryState = { kind: 'none' };
// The token of the download that set the current "downloading" state; 0 when
// the state was set otherwise.
let stateToken = 0;
let lastToken = 0;
const foundVersions = new Set<string>();
const listeners = new Set<() => void>();

export function getUpdateDeliveryState(): UpdateDeliveryState {
  return state;
}

function publish(next: UpdateDeliveryState, token: number): void {
  state = next;
  stateToken = token;
  for (const listener of listeners) listener();
}

export function setUpdateDeliveryState(next: UpdateDeliveryState): void {
  publish(next, 0);
}

export function subscribeUpdateDelivery(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useUpdateDelivery(): UpdateDeliveryState {
  return useSyncExternalStore(subscribeUpdateDelivery, getUpdateDeliveryState);
}

const isOwnDownload = (token: number, version: string) =>
  stateToken === token && state.kind === 'downloading' && state.version === version;

async function download(version: string): Promise<void> {
  const token = ++lastToken;
  publish({ kind: 'downloading', version }, token);
  try {
    await downloadUpdate(version);
  } catch (error) {
    console.error(`[updateDelivery] downloading ${version} failed:`, error);
    if (isOwnDownload(token, version)) publish({ kind: 'none' }, 0);
    return;
  }
  if (!isOwnDownload(token, version)) return;
  publish({ kind: 'ready', version, readyAt: Date.now(), snoozedUntil: 0 }, 0);
  captureEvent('update_ready');
}

/**
 * Applies one check's outcome. Returns the download it started, if any, so
 * that a caller can tell whether the update it found became ready.
 */
export function applyCheckResult(result: UpdateCheckResult): Promise<void> | null {
  if (state.kind === 'installing') return null;
  if (result.available) {
    if (state.kind !== 'none' && state.version === result.version) return null;
    if (!foundVersions.has(result.version)) {
      foundVersions.add(result.version);
      captureEvent('update_found');
    }
    if (result.needsCopy) {
      publish({ kind: 'needsCopy', version: result.version }, 0);
      return null;
    }
    return download(result.version);
  }
  if (!result.error) publish({ kind: 'none' }, 0);
  return null;
}

/** "Later" on the ready card: asks again a day from now. */
export function snoozeReadyUpdate(now = Date.now()): void {
  if (state.kind !== 'ready') return;
  publish({ ...state, snoozedUntil: now + READY_CARD_DELAY_MS }, 0);
  captureEvent('update_later_clicked');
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

/**
 * Runs `exit`, a restart or quit that installs the ready update, after
 * marking it as installing. When the exit fails the application keeps
 * running: the update is ready again and the note for the next start is
 * taken back, so that the user can try again.
 */
export async function exitInstalling(ready: Extract<UpdateDeliveryState, { kind: 'ready' }>, exit: () => Promise<unknown>): Promise<void> {
  await recordInstallIntent(ready.version);
  try {
    await exit();
  } catch (error) {
    if (state.kind === 'installing' && state.version === ready.version) publish(ready, 0);
    try {
      await storage.realAdapter.remove(UPDATE_INSTALL_INTENT);
    } catch (removeError) {
      console.error('[updateDelivery] could not take back the install intent:', removeError);
    }
    throw error;
  }
}

/** After start-up: whether the update the last quit or restart meant to install is the one running now. */
export async function reportUpdateInstall(runningVersion: string = APP_VERSION): Promise<void> {
  try {
    const intent = await storage.realAdapter.get<unknown>(UPDATE_INSTALL_INTENT);
    if (intent === null || intent === undefined) return;
    await storage.realAdapter.remove(UPDATE_INSTALL_INTENT);
    const to = typeof intent === 'object' && 'to' in intent ? (intent as { to: unknown }).to : null;
    captureEvent(to === runningVersion ? 'update_installed' : 'update_install_missing');
  } catch (error) {
    console.error('[updateDelivery] could not report the update install:', error);
  }
}
