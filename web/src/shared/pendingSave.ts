// The one screen's unsaved work that quitting must flush first: a screen with
// an autosave registers itself while it is open, and the quit guard asks it.

/** The session log editor's unsaved work, while its autosave is on. */
export interface PendingSaveHandle {
  hasPendingSave: () => boolean;
  requestClose: (continuation: (result: { dialogShown: boolean }) => void) => void;
}

let pendingSave: PendingSaveHandle | null = null;

export function registerPendingSave(handle: PendingSaveHandle): () => void {
  pendingSave = handle;
  return () => {
    if (pendingSave === handle) pendingSave = null;
  };
}

/** The screen's unsaved work registered now, if any. */
export function currentPendingSave(): PendingSaveHandle | null {
  return pendingSave;
}
