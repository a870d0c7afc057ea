// What the agreement screen shows and the export it offers, apart from the
// decision so that start-up does not carry them.
import type { LegalChanges, OnboardingEntry } from './entryDecision';

/** The title of the agreement screen, from the entry and what changed. */
export function termsTitle(entry: OnboardingEntry, changes: LegalChanges | null): string {
  if (entry !== 'terms-only' || !changes) return 'Welcome to Corvane';
  if (changes.terms.length > 0 && changes.privacy.length > 0) return 'Updated terms and privacy policy';
  return changes.terms.length > 0 ? 'Updated terms of service' : 'Updated privacy policy';
}

/** "Jul 20, 2026" for "2026-07-20", taken at noon so no time zone moves the day. */
export function shortUsDate(date: string): string {
  const parsed = new Date(`${date}T12:00:00`);
  if (Number.isNaN(parsed.getTime())) return date;
  return parsed.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

/** The newest snapshot by its "YYYYMMDDTHHMMSSZ" stamp; one that does not parse counts as the oldest. */
export function newestSnapshot<T extends { timestamp: string }>(snapshots: readonly T[]): T | null {
  const stamp = (entry: T) => (/^\d{8}T\d{6}Z$/.test(entry.timestamp) ? entry.timestamp : '');
  let newest: T | null = null;
  for (const entry of snapshots) {
    if (newest === null || stamp(entry) > stamp(newest)) newest = entry;
  }
  return newest;
}
