// Whether a phone has been set up on this computer: "1" under one key of the
// page's local storage. Storage that cannot be read counts as not set up;
// writes that fail are swallowed, as nothing depends on them succeeding.
export const COMPANION_CONFIGURED_KEY = 'cv.companion.configured';

export function isCompanionConfigured(): boolean {
  try {
    return globalThis.localStorage?.getItem(COMPANION_CONFIGURED_KEY) === '1';
  } catch {
    return false;
  }
}

export function markCompanionConfigured(): void {
  try {
    globalThis.localStorage?.setItem(COMPANION_CONFIGURED_KEY, '1');
  } catch {
    // Not remembered; the next pairing sets it again.
  }
}

export function clearCompanionConfigured(): void {
  try {
    globalThis.localStorage?.removeItem(COMPANION_CONFIGURED_KEY);
  } catch {
    // Nothing to undo.
  }
}
