// The page-wide key hook of dictation: key presses reach the controller
// before any field sees them, so the dictation key never types into the
// field it dictates into.
export interface KeyHookClient {
  handleKey(event: KeyboardEvent): boolean;
  handleBlur(): void;
}

let composing = false;
let recordingShortcut = false;
const compositionWaiters: (() => void)[] = [];

export const isComposing = () => composing;

/** While the settings record a new dictation key, every key passes untouched. */
export function setRecordingShortcut(on: boolean): void {
  recordingShortcut = on;
}

/** Resolves when no input-method composition runs. */
export function whenCompositionEnds(): Promise<void> {
  if (!composing) return Promise.resolve();
  return new Promise((resolve) => compositionWaiters.push(resolve));
}

export function installDictationKeyHook(client: KeyHookClient, target: Window = window): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (recordingShortcut) return;
    if (client.handleKey(event)) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  };
  const onBlur = () => client.handleBlur();
  const onVisibility = () => {
    if (target.document.visibilityState === 'hidden') client.handleBlur();
  };
  const onCompositionStart = () => {
    composing = true;
  };
  const onCompositionEnd = () => {
    composing = false;
    for (const waiter of compositionWaiters.splice(0)) waiter();
  };
  target.addEventListener('keydown', onKey, true);
  target.addEventListener('keyup', onKey, true);
  target.addEventListener('blur', onBlur);
  target.document.addEventListener('visibilitychange', onVisibility);
  target.addEventListener('compositionstart', onCompositionStart, true);
  target.addEventListener('compositionend', onCompositionEnd, true);
  return () => {
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('keyup', onKey, true);
    target.removeEventListener('blur', onBlur);
    target.document.removeEventListener('visibilitychange', onVisibility);
    target.removeEventListener('compositionstart', onCompositionStart, true);
    target.removeEventListener('compositionend', onCompositionEnd, true);
  };
}
