// Whether the notes open by themselves: once per version, only for a user
// with data, and never over a migration alert that is pending or shown.
import { storage as defaultStorage, type Storage } from '../../data/storage';
import { autoOpenDecision, type MigrationAlertStatus, type NotesEntry } from './releaseNotes';

export const WHATS_NEW_SEEN_KEY = 'corvane_whats_new_seen';

/** Stores the version as seen; a failure only means the notes may show again. */
export async function markSeen(version: string, storage: Pick<Storage, 'set'> = defaultStorage): Promise<void> {
  try {
    await storage.set(WHATS_NEW_SEEN_KEY, version);
  } catch {
    // Nothing to tell the user: at worst the notes open once more.
  }
}

/** True when the dialog should open now; seeds the marker on a fresh installation. Never throws. */
export async function runAutoOpen(
  entry: NotesEntry | null,
  migrationAlert: MigrationAlertStatus,
  storage: Pick<Storage, 'get' | 'set' | 'students'> = defaultStorage,
): Promise<boolean> {
  try {
    if (!entry || !entry.showInDialog || !entry.version) return false;
    if ((await storage.get(WHATS_NEW_SEEN_KEY)) === entry.version) return false;
    const students = await storage.students.list();
    const decision = autoOpenDecision(Array.isArray(students) ? students.length : 0, migrationAlert);
    if (decision === 'seed') await markSeen(entry.version, storage);
    return decision === 'show';
  } catch {
    return false;
  }
}
