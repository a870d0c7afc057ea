// The word that a restore worked. A restore that installs ends with the
// event that reloads the page, usually before the command's own answer
// arrives, so the notice the restoring screen would show goes with the old
// page. The screen names its notice before it confirms; the reload keeps it
// for the page that starts over, which shows it once the database is open.

export const RESTORED_MESSAGE = 'Database restored successfully.';

const KEPT = 'corvane:restore-notice';

let expected: string | null = null;

/** The notice for the restore about to be confirmed. */
export function expectRestoreNotice(message: string): void {
  expected = message;
}

/** The restore did not install (or was answered here): nothing is kept for a reload. */
export function dropRestoreNotice(): void {
  expected = null;
}

/** Called on the restore's reload: keeps the notice for the next page (the plain one when no screen named one). */
export function keepRestoreNoticeForReload(): void {
  try {
    sessionStorage.setItem(KEPT, expected ?? RESTORED_MESSAGE);
  } catch {
    // A page without session storage loses only the notice.
  }
}

/** The notice a restore left for this page, once. */
export function takeRestoreNotice(): string | null {
  try {
    const kept = sessionStorage.getItem(KEPT);
    if (kept !== null) sessionStorage.removeItem(KEPT);
    return kept;
  } catch {
    return null;
  }
}
